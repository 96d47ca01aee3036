// Writes the DICOM objects of the traffic as DICOM files into one folder, as the decoder's event
// sink: the data set of every C-STORE-RQ (with `all`: of every message that has one), each byte
// written as it arrives.
//
// The files: DIR is made 0700; each object goes to a new 0600 file in it (O_EXCL, O_NOFOLLOW,
// relative to DIR's own descriptor) under a hidden temporary name, and when its message ends it is
// linked to `<connection #>-<message ID>-<SOP Instance UID>.dcm` (".incomplete.dcm" when not
// complete), never over a file that exists ("-2", "-3", ... then). Names keep only [0-9A-Za-z.-].
//
// Memory: at most MaxOpenFiles files are open; when one more is needed, the one written least
// recently is closed and reopened for appending at its next fragment. No data set byte is kept.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "decoder/DecoderEvents.h"

namespace lt {

struct ExportOptions {
    std::string dir;
    bool incomplete = false;  // also write the incomplete objects, as .incomplete.dcm
    bool all = false;         // every data set, not only those of C-STORE-RQ
};

class ObjectExporter : public DecoderEvents {
public:
    static constexpr std::size_t MaxOpenFiles = 64;
    static constexpr std::size_t MaxNameUidChars = 64;

    explicit ObjectExporter(ExportOptions options);
    ~ObjectExporter() override;
    ObjectExporter(const ObjectExporter&) = delete;
    ObjectExporter& operator=(const ObjectExporter&) = delete;

    // Creates DIR (0700) when missing and opens it. False with the reason in `error`.
    bool Open(std::string& error);

    void AssociationEstablished(const TcpConn&, double, const AssociationFacts&) override;
    void MessageStarted(const TcpConn&, int side, double, const MessageFacts&) override;
    void DataSetBytes(const TcpConn&, int side, const DataSetFragment&) override;
    void MessageEnded(const TcpConn&, int side, MessageOutcome, std::string_view reason) override;
    void AssociationEnded(const TcpConn&, double, AssociationOutcome) override;

    // Ends the objects still in progress as incomplete (cut by the end of the capture).
    void Finish();

    // Notices for standard error since the last call (guessed transfer syntaxes, invalid UIDs).
    std::vector<std::string> TakeNotices();
    // The summary line: "Exported N objects (X MB) to DIR; ...".
    std::string Summary() const;
    // The first write failure (the export stopped there); empty when none.
    const std::string& ErrorText() const { return error_; }

    std::uint64_t written() const { return written_; }
    std::uint64_t writtenIncomplete() const { return writtenIncomplete_; }
    std::uint64_t skippedIncomplete() const { return skippedIncomplete_; }
    std::uint64_t bytes() const { return bytes_; }
    std::size_t openFiles() const { return openCount_; }

private:
    struct Context {
        std::string abstractSyntax;
        std::string transferSyntax;  // empty unless accepted
    };
    struct Association {
        std::string ae[2];  // the sender's AE title by side
        std::map<std::uint8_t, Context> contexts;
    };
    struct Object {
        std::string base;  // the file name without ".dcm"
        std::string temp;  // the temporary name in DIR
        std::string sopClass, sopInstance, transferSyntax, ae;
        bool contextKnown = false;
        bool incomplete = false;
        bool headerWritten = false;
        std::string early;  // the first bytes, kept until the transfer syntax can be guessed
        UniqueFd fd;
        std::uint64_t expected = 0;  // the next data set offset
        std::uint64_t size = 0;      // bytes in the file
        std::uint64_t lastUse = 0;
    };
    using Key = std::pair<int, int>;  // connection, side

    bool Ensure(Object& o);
    bool Append(Object& o, std::string_view bytes);
    // Writes the meta information; `next` are the bytes about to follow the kept first ones.
    bool WriteHeader(Object& o, std::string_view next);
    void End(Object& o, bool complete);
    void Fail(const std::string& what);
    void Close(Object& o);

    ExportOptions options_;
    UniqueFd dir_;
    std::map<int, Association> associations_;
    std::map<Key, Object> objects_;
    std::vector<std::string> notices_;
    std::string error_;
    std::uint64_t useClock_ = 0;
    std::uint64_t tempCounter_ = 0;
    std::size_t openCount_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t writtenIncomplete_ = 0;
    std::uint64_t skippedIncomplete_ = 0;
    std::uint64_t bytes_ = 0;
};

// The file name part made of traffic text: every character outside [0-9A-Za-z.-] becomes "_",
// at most `cap` characters.
std::string SafeNamePart(std::string_view text, std::size_t cap);

// The transfer syntax a data set's first bytes suggest (GuessDataSetSyntax); implicit VR little
// endian when they tell none.
std::string_view GuessTransferSyntax(std::string_view firstBytes);

}  // namespace lt
