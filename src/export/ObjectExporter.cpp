#include "export/ObjectExporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/PrivateFile.h"
#include "tcp/TcpTracker.h"
#include "dataset/SyntaxGuess.h"
#include "export/FileMeta.h"
#include "vocabulary/DimseTexts.h"

namespace lt {

namespace {

constexpr std::uint16_t CStoreRq = 0x0001;
constexpr std::string_view ImplicitLittleEndian = "1.2.840.10008.1.2";
// Bytes enough to guess a transfer syntax from: the first elements of the data set.
constexpr std::size_t GuessBytes = 4096;

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return std::string(text);
}

// An AE title fit for the meta information: printable characters but the backslash, 16 at most.
std::string CleanAe(std::string_view text) {
    std::string out;
    for (char c : Trimmed(text)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') out += c;
    }
    if (out.size() > 16) out.resize(16);
    return Trimmed(out);
}

// "1,034.2" for 1,034,200,000 bytes.
std::string Megabytes(std::uint64_t bytes) {
    const std::uint64_t tenths = (bytes + 50'000) / 100'000;
    std::string whole = std::to_string(tenths / 10);
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<std::size_t>(at), ",");
    return whole + "." + std::to_string(tenths % 10);
}

}  // namespace

std::string SafeNamePart(std::string_view text, std::size_t cap) {
    std::string out;
    for (char c : text) {
        if (out.size() >= cap) break;
        const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                          c == '-';
        out += safe ? c : '_';
    }
    return out;
}

std::string_view GuessTransferSyntax(std::string_view first) {
    const SyntaxGuess guess =
        GuessDataSetSyntax({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()}, 0);
    return guess.syntax == GuessedSyntax::None ? ImplicitLittleEndian : guess.uid;
}

ObjectExporter::ObjectExporter(ExportOptions options) : options_(std::move(options)) {}

ObjectExporter::~ObjectExporter() { Finish(); }

bool ObjectExporter::Open(std::string& error) {
    if (!MakePrivateFolders(options_.dir, error) || !IsOwnFolder(options_.dir, error)) {
        error = "Cannot use the export folder " + options_.dir + ": " + error;
        return false;
    }
    dir_.Reset(::open(options_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_.Valid()) {
        error = "Cannot open the export folder " + options_.dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ObjectExporter::AssociationEstablished(const TcpConn& conn, double, const AssociationFacts& facts) {
    Association a;
    a.ae[0] = CleanAe(facts.callingAe);
    a.ae[1] = CleanAe(facts.calledAe);
    for (const ContextFacts& pc : facts.contexts) {
        a.contexts[pc.id] = {Trimmed(pc.abstractSyntax), pc.result == 0 ? Trimmed(pc.transferSyntax) : std::string()};
    }
    associations_[conn.id] = std::move(a);
}

void ObjectExporter::AssociationEnded(const TcpConn& conn, double, AssociationOutcome) {
    associations_.erase(conn.id);
}

void ObjectExporter::MessageStarted(const TcpConn& conn, int side, double, const MessageFacts& m) {
    const Key key{conn.id, side};
    if (const auto old = objects_.find(key); old != objects_.end()) {
        End(old->second, false);
        objects_.erase(old);
    }
    if (!dir_.Valid() || !error_.empty() || !m.hasDataSet) return;
    if (!options_.all && m.commandField != CStoreRq) return;

    Object o;
    o.sopClass = Trimmed(m.sopClassUid);
    o.sopInstance = Trimmed(m.sopInstanceUid);
    const auto assoc = associations_.find(conn.id);
    if (assoc != associations_.end()) {
        o.ae = assoc->second.ae[side & 1];
        const auto pc = assoc->second.contexts.find(m.presentationContextId);
        if (pc != assoc->second.contexts.end()) {
            o.transferSyntax = pc->second.transferSyntax;
            o.contextKnown = IsValidUid(o.transferSyntax);
            if (o.sopClass.empty()) o.sopClass = pc->second.abstractSyntax;
        }
    }
    o.incomplete = !o.contextKnown;
    const std::uint16_t id = m.hasMessageId ? m.messageId : m.respondedId;
    const std::string what = o.sopInstance.empty() ? CommandName(m.commandField) : o.sopInstance;
    o.base = std::to_string(conn.id) + "-" + std::to_string(id) + "-" + SafeNamePart(what, MaxNameUidChars);
    objects_.emplace(key, std::move(o));
}

void ObjectExporter::DataSetBytes(const TcpConn& conn, int side, const DataSetFragment& f) {
    const auto it = objects_.find({conn.id, side});
    if (it == objects_.end() || !error_.empty()) return;
    Object& o = it->second;
    if (f.restored || f.afterGap || f.offset != o.expected) o.incomplete = true;
    o.expected = f.offset + f.bytes.size();
    const std::string_view bytes(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    if (!o.headerWritten && !o.contextKnown && o.early.size() + bytes.size() < GuessBytes) {
        o.early += bytes;
        return;
    }
    Append(o, bytes);
}

void ObjectExporter::MessageEnded(const TcpConn& conn, int side, MessageOutcome outcome, std::string_view) {
    const auto it = objects_.find({conn.id, side});
    if (it == objects_.end()) return;
    End(it->second, outcome == MessageOutcome::Complete);
    objects_.erase(it);
}

void ObjectExporter::Finish() {
    for (auto& [key, o] : objects_) End(o, false);
    objects_.clear();
}

std::vector<std::string> ObjectExporter::TakeNotices() { return std::exchange(notices_, {}); }

std::string ObjectExporter::Summary() const {
    std::string text = "Exported " + std::to_string(written_) + (written_ == 1 ? " object (" : " objects (") +
                       Megabytes(bytes_) + " MB) to " + options_.dir;
    if (writtenIncomplete_ > 0) text += ", " + std::to_string(writtenIncomplete_) + " of them incomplete";
    if (skippedIncomplete_ > 0)
        text += "; " + std::to_string(skippedIncomplete_) + " incomplete not written (--export-incomplete writes them)";
    return text;
}

// The object's file, open: created at the first call, reopened for appending after it was closed
// to make room.
bool ObjectExporter::Ensure(Object& o) {
    o.lastUse = ++useClock_;
    if (o.fd.Valid()) return true;
    if (openCount_ >= MaxOpenFiles) {
        Object* oldest = nullptr;
        for (auto& [key, other] : objects_) {
            if (other.fd.Valid() && (oldest == nullptr || other.lastUse < oldest->lastUse)) oldest = &other;
        }
        if (oldest != nullptr) Close(*oldest);
    }
    int fd = -1;
    if (o.temp.empty()) {
        o.temp = ".lt-export-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_) + ".part";
        fd = ::openat(dir_.Get(), o.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else {
        fd = ::openat(dir_.Get(), o.temp.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        Fail("Cannot write into the export folder " + options_.dir + ": " + std::strerror(errno));
        return false;
    }
    o.fd.Reset(fd);
    ++openCount_;
    return true;
}

void ObjectExporter::Close(Object& o) {
    if (!o.fd.Valid()) return;
    o.fd.Reset();
    --openCount_;
}

bool ObjectExporter::WriteHeader(Object& o, std::string_view next) {
    o.headerWritten = true;
    std::string display = o.base + (o.incomplete ? ".incomplete.dcm" : ".dcm");
    if (!o.contextKnown) {
        const std::string first = o.early + std::string(next.substr(0, GuessBytes));
        const SyntaxGuess guess =
            GuessDataSetSyntax({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()}, 0);
        o.transferSyntax = guess.syntax == GuessedSyntax::None ? ImplicitLittleEndian : guess.uid;
        notices_.push_back(display + ": the presentation context is unknown (the capture started after the "
                           "association); transfer syntax " + o.transferSyntax +
                           (guess.syntax == GuessedSyntax::None ? " (implicit VR little endian) assumed"
                                                                : " guessed from the data set's first bytes") +
                           (guess.syntax == GuessedSyntax::Encapsulated
                                ? ", but its pixel data is compressed in a transfer syntax the data does not name"
                                : ""));
    }
    if (o.sopInstance.empty()) {
        o.sopInstance = RandomUid();  // a query or an N-service data set has none of its own
    } else if (!IsValidUid(o.sopInstance)) {
        o.sopInstance = RandomUid();
        notices_.push_back(display + ": the command's SOP Instance UID is not a valid UID; the meta information "
                           "carries " + o.sopInstance + " instead");
    }
    if (!o.sopClass.empty() && !IsValidUid(o.sopClass)) {
        notices_.push_back(display + ": the command's SOP Class UID is not a valid UID; the meta information "
                           "leaves it out");
        o.sopClass.clear();
    }
    FileMetaFacts facts;
    facts.sopClassUid = o.sopClass;
    facts.sopInstanceUid = o.sopInstance;
    facts.transferSyntaxUid = o.transferSyntax;
    facts.sourceAe = o.ae;
    const std::string header = FileMetaHeader(facts);
    if (!WriteAll(o.fd.Get(), header)) {
        Fail("Cannot write into the export folder " + options_.dir + ": " + std::strerror(errno));
        return false;
    }
    o.size += header.size();
    if (!o.early.empty()) {
        const std::string early = std::exchange(o.early, {});
        if (!WriteAll(o.fd.Get(), early)) {
            Fail("Cannot write into the export folder " + options_.dir + ": " + std::strerror(errno));
            return false;
        }
        o.size += early.size();
    }
    return true;
}

bool ObjectExporter::Append(Object& o, std::string_view bytes) {
    if (!error_.empty() || !Ensure(o)) return false;
    if (!o.headerWritten && !WriteHeader(o, bytes)) return false;
    if (bytes.empty()) return true;
    if (!WriteAll(o.fd.Get(), bytes)) {
        Fail("Cannot write into the export folder " + options_.dir + ": " + std::strerror(errno));
        return false;
    }
    o.size += bytes.size();
    return true;
}

void ObjectExporter::End(Object& o, bool complete) {
    const bool incomplete = o.incomplete || !complete;
    o.incomplete = incomplete;
    if (error_.empty() && (!incomplete || options_.incomplete)) Append(o, {});
    Close(o);
    if (o.temp.empty()) {
        if (incomplete && error_.empty()) ++skippedIncomplete_;
        return;
    }
    if (!error_.empty() || (incomplete && !options_.incomplete)) {
        ::unlinkat(dir_.Get(), o.temp.c_str(), 0);
        if (error_.empty()) ++skippedIncomplete_;
        return;
    }
    // A link never replaces a name that exists: the next free one is taken instead.
    const std::string suffix = incomplete ? ".incomplete.dcm" : ".dcm";
    bool linked = false;
    for (int n = 1; n <= 10'000 && !linked; ++n) {
        const std::string name = o.base + (n == 1 ? std::string() : "-" + std::to_string(n)) + suffix;
        if (::linkat(dir_.Get(), o.temp.c_str(), dir_.Get(), name.c_str(), 0) == 0) {
            linked = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    const int linkErrno = errno;
    ::unlinkat(dir_.Get(), o.temp.c_str(), 0);
    if (!linked) {
        Fail("Cannot name an exported file in " + options_.dir + ": " + std::strerror(linkErrno));
        return;
    }
    ++written_;
    if (incomplete) ++writtenIncomplete_;
    bytes_ += o.size;
}

void ObjectExporter::Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
}

}  // namespace lt
