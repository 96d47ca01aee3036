// DIMSE command fields (0000,0100) and the Command Data Set Type (0000,0800) by name.
#pragma once

#include <cstdint>

namespace lt {

// Set in the command field of every response.
inline constexpr std::uint16_t ResponseBit = 0x8000;

inline constexpr std::uint16_t CStoreRq = 0x0001;
inline constexpr std::uint16_t CGetRq = 0x0010;
inline constexpr std::uint16_t CFindRq = 0x0020;
inline constexpr std::uint16_t CMoveRq = 0x0021;
inline constexpr std::uint16_t CEchoRq = 0x0030;
inline constexpr std::uint16_t NEventReportRq = 0x0100;
inline constexpr std::uint16_t NGetRq = 0x0110;
inline constexpr std::uint16_t NSetRq = 0x0120;
inline constexpr std::uint16_t NActionRq = 0x0130;
inline constexpr std::uint16_t NCreateRq = 0x0140;
inline constexpr std::uint16_t NDeleteRq = 0x0150;
inline constexpr std::uint16_t CCancelRq = 0x0FFF;

inline constexpr std::uint16_t CStoreRsp = ResponseBit | CStoreRq;
inline constexpr std::uint16_t CGetRsp = ResponseBit | CGetRq;
inline constexpr std::uint16_t CFindRsp = ResponseBit | CFindRq;
inline constexpr std::uint16_t CMoveRsp = ResponseBit | CMoveRq;
inline constexpr std::uint16_t CEchoRsp = ResponseBit | CEchoRq;
inline constexpr std::uint16_t NEventReportRsp = ResponseBit | NEventReportRq;
inline constexpr std::uint16_t NGetRsp = ResponseBit | NGetRq;
inline constexpr std::uint16_t NSetRsp = ResponseBit | NSetRq;
inline constexpr std::uint16_t NActionRsp = ResponseBit | NActionRq;
inline constexpr std::uint16_t NCreateRsp = ResponseBit | NCreateRq;
inline constexpr std::uint16_t NDeleteRsp = ResponseBit | NDeleteRq;

// Command Data Set Type: any other value means a data set follows the command.
inline constexpr std::uint16_t NoDataSet = 0x0101;

inline constexpr bool IsResponse(std::uint16_t commandField) { return (commandField & ResponseBit) != 0; }
// The request's Command Field of a request or response.
inline constexpr std::uint16_t RequestField(std::uint16_t commandField) {
    return static_cast<std::uint16_t>(commandField & ~ResponseBit);
}

}  // namespace lt
