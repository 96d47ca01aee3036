/*
 * Formats a tag key as text; one routine appends to a caller's string, and the two that return a
 * string are built on it.
 */
#include "dataset/DcmTag.h"

#include "base/Text.h"

namespace lt {

void AppendTagKeyText(std::string& out, std::uint16_t group, std::uint16_t element) {
    out.push_back('(');
    AppendHex4(out, group);
    out.push_back(',');
    AppendHex4(out, element);
    out.push_back(')');
}

std::string TagKeyText(std::uint16_t group, std::uint16_t element) {
    std::string text;
    AppendTagKeyText(text, group, element);
    return text;
}

std::string DcmTag::KeyText() const { return TagKeyText(group, element); }

}  // namespace lt
