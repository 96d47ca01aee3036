/*
 * Checks the functions that turn DICOM's numeric codes into the words shown to the user: command
 * fields, statuses, rejections, aborts and presentation context results. Each test runs a table of
 * codes with the expected text or class through one function. The tables pair known codes with
 * their unknown neighbours, so they fix both the wording and the fallback that shows the bare
 * number. The functions get all they need as arguments, so the tests share no state and can run in
 * any order.
 */
#include "vocabulary/DimseTexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lt {
namespace {

TEST(CommandName, EveryCommandAsRequestAndResponse) {
    // Only the request's field is listed. The response is the same field with bit 15 set: 0x0020
    // gives C-FIND-RQ and 0x8020 gives C-FIND-RSP.
    const struct {
        std::uint16_t field;
        const char* name;
    } cases[] = {
        {0x0001, "C-STORE"},        {0x0010, "C-GET"},  {0x0020, "C-FIND"},  {0x0021, "C-MOVE"},
        {0x0030, "C-ECHO"},         {0x0100, "N-EVENT-REPORT"},              {0x0110, "N-GET"},
        {0x0120, "N-SET"},          {0x0130, "N-ACTION"},                    {0x0140, "N-CREATE"},
        {0x0150, "N-DELETE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandName(c.field), std::string(c.name) + "-RQ");
        // The OR yields an int, so it is cast back to the 16 bits the function takes.
        EXPECT_EQ(CommandName(static_cast<std::uint16_t>(c.field | 0x8000)), std::string(c.name) + "-RSP");
    }
}

TEST(CommandName, CancelAndUnknownFieldsHaveNoSuffix) {
    EXPECT_EQ(CommandName(0x0FFF), "C-CANCEL-RQ");
    // C-CANCEL has no response, so the field with bit 15 set reads the same as without it.
    EXPECT_EQ(CommandName(0x8FFF), "C-CANCEL-RQ");
    // An unknown field is shown whole, in four upper-case hex digits and with bit 15 kept: 0x8005
    // stays 8005 and is not cut to 0005.
    EXPECT_EQ(CommandName(0x0005), "Command 0x0005");
    EXPECT_EQ(CommandName(0x8005), "Command 0x8005");
    EXPECT_EQ(CommandName(0x0000), "Command 0x0000");
    EXPECT_EQ(CommandName(0x8000), "Command 0x8000");
    EXPECT_EQ(CommandName(0x00AB), "Command 0x00AB");
    EXPECT_EQ(CommandName(0xFFFF), "Command 0xFFFF");
    EXPECT_EQ(CommandName(0x1001), "Command 0x1001");  // other high bits select no command
}

TEST(StatusClass, InOrderOfTheRules) {
    // Exact codes stand beside a range. B000 to BFFF are warnings, with AFFF just below as a
    // failure; 0001, 0107 and 0116 are warnings one by one, while 0106 is not. FF02 and FE01 show
    // that pending and cancel do not spread to their neighbours. What no rule names is a failure.
    const struct {
        std::uint16_t status;
        StatusKind kind;
    } cases[] = {
        {0x0000, StatusSuccess}, {0xFF00, StatusPending}, {0xFF01, StatusPending},
        {0xFE00, StatusCancel},  {0x0001, StatusWarning}, {0x0107, StatusWarning},
        {0x0116, StatusWarning}, {0xB000, StatusWarning}, {0xB006, StatusWarning},
        {0xB123, StatusWarning}, {0xBFFF, StatusWarning}, {0xAFFF, StatusFailure},
        {0xC000, StatusFailure}, {0xA700, StatusFailure}, {0x0106, StatusFailure},
        {0x0002, StatusFailure}, {0xFF02, StatusFailure}, {0xFE01, StatusFailure},
        {0xFFFF, StatusFailure}, {0x0122, StatusFailure},
    };
    // The status is printed in hex, so a failing row can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(StatusClass(c.status), c.kind) << std::hex << c.status;
    // The numbers themselves are fixed here, so putting the names in another order fails this test
    // even though the table above would still pass.
    EXPECT_EQ(StatusSuccess, 0);
    EXPECT_EQ(StatusWarning, 1);
    EXPECT_EQ(StatusFailure, 2);
    EXPECT_EQ(StatusPending, 3);
    EXPECT_EQ(StatusCancel, 4);
}

// Command fields of responses: the request's field with bit 15 set, so 0x0001 becomes 0x8001 and
// 0x0120 becomes 0x8120.
constexpr std::uint16_t storeRsp = 0x8001, getRsp = 0x8010, findRsp = 0x8020, moveRsp = 0x8021,
                        echoRsp = 0x8030, nSetRsp = 0x8120;

TEST(StatusText, FixedRowsAreTheSameForEveryCommand) {
    // The word in the text need not match StatusClass: 0122 reads "Refused" here and is a
    // StatusFailure there. Codes without a row of their own get only the class, as B123 gives
    // "Warning" and D000, just past the C range, gives "Failure".
    const struct {
        std::uint16_t status;
        const char* text;
    } cases[] = {
        {0x0000, "0000 Success"},
        {0x0001, "0001 Warning: requested optional attributes not supported"},
        {0x0105, "0105 Failure: no such attribute"},
        {0x0106, "0106 Failure: invalid attribute value"},
        {0x0107, "0107 Warning: attribute list error"},
        {0x0110, "0110 Failure: processing failure"},
        {0x0111, "0111 Failure: duplicate SOP Instance"},
        {0x0112, "0112 Failure: no such SOP Instance"},
        {0x0113, "0113 Failure: no such event type"},
        {0x0114, "0114 Failure: no such argument"},
        {0x0115, "0115 Failure: invalid argument value"},
        {0x0116, "0116 Warning: attribute value out of range"},
        {0x0117, "0117 Failure: invalid object instance"},
        {0x0118, "0118 Failure: no such SOP Class"},
        {0x0119, "0119 Failure: class-instance conflict"},
        {0x0120, "0120 Failure: missing attribute"},
        {0x0121, "0121 Failure: missing attribute value"},
        {0x0122, "0122 Refused: SOP Class not supported"},
        {0x0123, "0123 Failure: no such action type"},
        {0x0124, "0124 Refused: not authorized"},
        {0x0210, "0210 Failure: duplicate invocation"},
        {0x0211, "0211 Failure: unrecognized operation"},
        {0x0212, "0212 Failure: mistyped argument"},
        {0x0213, "0213 Failure: resource limitation"},
        {0xA700, "A700 Refused: out of resources"},
        {0xA701, "A701 Refused: out of resources, unable to calculate number of matches"},
        {0xA702, "A702 Refused: out of resources, unable to perform sub-operations"},
        {0xA801, "A801 Refused: move destination unknown"},
        {0xB006, "B006 Warning: elements discarded"},
        {0xB007, "B007 Warning: data set does not match SOP Class"},
        {0xFE00, "FE00 Cancel"},
        {0xFF00, "FF00 Pending"},
        {0xFF01, "FF01 Pending, optional keys not supported"},
        {0xB123, "B123 Warning"},
        {0xBFFF, "BFFF Warning"},
        {0x0002, "0002 Failure"},
        {0x0100, "0100 Failure"},
        {0x0214, "0214 Failure"},
        {0xD000, "D000 Failure"},
        {0xFF02, "FF02 Failure"},
        {0xFFFF, "FFFF Failure"},
    };
    // Each status is tried with six responses and with one request field, so a text that hung on
    // the command by mistake would show up.
    for (const auto& c : cases)
        for (std::uint16_t command : {storeRsp, getRsp, findRsp, moveRsp, echoRsp, nSetRsp, std::uint16_t{0x0001}})
            EXPECT_EQ(StatusText(c.status, command), c.text) << std::hex << command;
}

TEST(StatusText, RowsThatDependOnTheCommand) {
    // The same status reads differently by command. For C-STORE the codes from A000 to AFFF
    // without a fixed text mean out of resources, except A900, which has a row of its own: A901 is
    // "Refused: out of resources" again. For the other commands tried they are a bare "Failed".
    // C000 to CFFF split the same way, into "cannot understand" and "unable to process". B000 has
    // its special text for C-MOVE and C-GET only.
    const struct {
        std::uint16_t status;
        std::uint16_t command;
        const char* text;
    } cases[] = {
        {0xA900, storeRsp, "A900 Error: data set does not match SOP Class"},
        {0xA900, 0x0001, "A900 Error: data set does not match SOP Class"},  // bit 15 ignored
        {0xA900, findRsp, "A900 Failed: identifier does not match SOP Class"},
        {0xA900, moveRsp, "A900 Failed: identifier does not match SOP Class"},
        {0xA900, 0x8FFF, "A900 Failed: identifier does not match SOP Class"},
        {0xB000, moveRsp, "B000 Warning: sub-operations complete, one or more failures"},
        {0xB000, getRsp, "B000 Warning: sub-operations complete, one or more failures"},
        {0xB000, 0x0021, "B000 Warning: sub-operations complete, one or more failures"},
        {0xB000, storeRsp, "B000 Warning: coercion of data elements"},
        {0xB000, findRsp, "B000 Warning: coercion of data elements"},
        {0xC123, storeRsp, "C123 Error: cannot understand"},
        {0xC000, storeRsp, "C000 Error: cannot understand"},
        {0xCFFF, 0x0001, "CFFF Error: cannot understand"},
        {0xC123, moveRsp, "C123 Failed: unable to process"},
        {0xC001, findRsp, "C001 Failed: unable to process"},
        {0xA710, storeRsp, "A710 Refused: out of resources"},
        {0xA000, storeRsp, "A000 Refused: out of resources"},
        {0xA710, findRsp, "A710 Failed"},
        {0xAFFF, moveRsp, "AFFF Failed"},
        {0xA901, storeRsp, "A901 Refused: out of resources"},
        {0xA901, getRsp, "A901 Failed"},
        {0x1001, storeRsp, "1001 Failure"},  // 0x1001 is not C-STORE
    };
    // The command is printed in hex; the status can be read from the start of the expected text.
    for (const auto& c : cases) EXPECT_EQ(StatusText(c.status, c.command), c.text) << std::hex << c.command;
}

TEST(RejectText, EveryReasonBothResults) {
    // The reason has a meaning only together with its source: reason 2 is the application context
    // for source 1, the protocol version for source 2 and a local limit for source 3. Pairs
    // without a text show both numbers.
    const struct {
        std::uint8_t source;
        std::uint8_t reason;
        const char* text;
    } cases[] = {
        {1, 1, "no reason given"},
        {1, 2, "application context name not supported"},
        {1, 3, "calling AE title not recognized"},
        {1, 7, "called AE title not recognized"},
        {2, 1, "no reason given (ACSE)"},
        {2, 2, "protocol version not supported"},
        {3, 1, "temporary congestion"},
        {3, 2, "local limit exceeded"},
        {1, 4, "source 1, reason 4"},
        {1, 0, "source 1, reason 0"},
        {2, 3, "source 2, reason 3"},
        {3, 0, "source 3, reason 0"},
        {0, 1, "source 0, reason 1"},
        {4, 1, "source 4, reason 1"},
        {255, 255, "source 255, reason 255"},
    };
    for (const auto& c : cases) {
        // The result chooses only the words in front, so the same table serves for both: 1 is
        // permanent and 2 is transient.
        EXPECT_EQ(RejectText(1, c.source, c.reason), std::string("Rejected (permanent): ") + c.text);
        EXPECT_EQ(RejectText(2, c.source, c.reason), std::string("Rejected (transient): ") + c.text);
    }
    // Any result other than 2 tried here reads as permanent, even the undefined 0, 3 and 255.
    for (std::uint8_t result : {0, 3, 255})
        EXPECT_EQ(RejectText(result, 1, 7), "Rejected (permanent): called AE title not recognized");
}

TEST(AbortText, SourcesAndReasons) {
    // With source 0 the reason is ignored, so 0, 5 and 255 give the same text. With source 2 the
    // reason is spelled out, except for 3 and for values above 6, which fall back to the numbers.
    // The other sources have no texts at all.
    const struct {
        std::uint8_t source;
        std::uint8_t reason;
        const char* text;
    } cases[] = {
        {0, 0, "Aborted by the service user"},
        {0, 5, "Aborted by the service user"},
        {0, 255, "Aborted by the service user"},
        {2, 0, "Aborted by the service provider: reason not specified"},
        {2, 1, "Aborted by the service provider: unrecognized PDU"},
        {2, 2, "Aborted by the service provider: unexpected PDU"},
        {2, 4, "Aborted by the service provider: unrecognized PDU parameter"},
        {2, 5, "Aborted by the service provider: unexpected PDU parameter"},
        {2, 6, "Aborted by the service provider: invalid PDU parameter value"},
        {2, 3, "Aborted, source 2, reason 3"},
        {2, 7, "Aborted, source 2, reason 7"},
        {2, 255, "Aborted, source 2, reason 255"},
        {1, 0, "Aborted, source 1, reason 0"},
        {1, 2, "Aborted, source 1, reason 2"},
        {3, 1, "Aborted, source 3, reason 1"},
        {255, 0, "Aborted, source 255, reason 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(AbortText(c.source, c.reason), c.text);
}

TEST(PcResultText, EveryResult) {
    // 0 to 4 have words. Anything above, tried at both ends with 5 and 255, is shown as its
    // number.
    const struct {
        std::uint8_t result;
        const char* text;
    } cases[] = {
        {0, "accepted"},
        {1, "rejected by the user"},
        {2, "rejected, no reason"},
        {3, "rejected, abstract syntax not supported"},
        {4, "rejected, transfer syntaxes not supported"},
        {5, "result 5"},
        {255, "result 255"},
    };
    for (const auto& c : cases) EXPECT_EQ(PcResultText(c.result), c.text);
}

}  // namespace
}  // namespace lt
