#include "dataset/DcmTag.h"

#include <cstdio>

namespace lt {

std::string TagKeyText(std::uint16_t group, std::uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

std::string DcmTag::KeyText() const { return TagKeyText(group, element); }

}  // namespace lt
