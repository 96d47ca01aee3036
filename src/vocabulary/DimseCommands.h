// DIMSE Command Field values and the other command-set constants the decoder and the texts test.
#pragma once

#include <cstdint>

namespace lt {

// A request's Command Field; its response has CommandResponseBit set as well.
inline constexpr std::uint16_t CStoreRq = 0x0001;
inline constexpr std::uint16_t CGetRq = 0x0010;
inline constexpr std::uint16_t CFindRq = 0x0020;
inline constexpr std::uint16_t CMoveRq = 0x0021;
inline constexpr std::uint16_t CEchoRq = 0x0030;
inline constexpr std::uint16_t CCancelRq = 0x0FFF;
inline constexpr std::uint16_t CommandResponseBit = 0x8000;
inline constexpr std::uint16_t CStoreRsp = CStoreRq | CommandResponseBit;
inline constexpr std::uint16_t CFindRsp = CFindRq | CommandResponseBit;

// Command Data Set Type value of a message without a data set.
inline constexpr std::uint16_t NoDataSetType = 0x0101;

inline constexpr bool IsResponse(std::uint16_t commandField) { return (commandField & CommandResponseBit) != 0; }
// The request's Command Field of a request or response.
inline constexpr std::uint16_t RequestField(std::uint16_t commandField) {
    return static_cast<std::uint16_t>(commandField & ~CommandResponseBit);
}

}  // namespace lt
