/*
 * Rebuilds each "description|patterns" pair as one string: the text is cut at '|', the pattern
 * field at ';', and the patterns are joined with spaces.
 */
#include "ui/DialogFilter.h"

namespace lt {

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::vector<std::string> NameFilters(std::string_view filter) {
    std::vector<std::string> out;
    const std::vector<std::string_view> parts = Split(filter, '|');
    // Fields are taken two at a time, so a last description without patterns gives no entry.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string_view description = parts[i];
        const std::size_t open = description.rfind(" (");
        // Only a closing parenthesis at the very end marks a pattern list: "PNG picture (*.png)"
        // is cut to "PNG picture".
        if (open != std::string_view::npos && description.back() == ')') description = description.substr(0, open);
        std::string patterns;
        for (std::string_view pattern : Split(parts[i + 1], ';')) {
            if (pattern.empty()) continue;
            if (!patterns.empty()) patterns += ' ';
            patterns += pattern == "*.*" ? std::string_view("*") : pattern;
        }
        out.push_back(std::string(description) + " (" + patterns + ")");
    }
    return out;
}

}  // namespace lt
