// Messages of an association whose negotiation was not captured: the presentation contexts are
// learnt from the commands sent on them, and each data set's transfer syntax is guessed from its
// own first bytes.
#include "decoder/DicomDecoder.h"

#include "dataset/SyntaxGuess.h"
#include "vocabulary/TextFormat.h"
#include "vocabulary/UidNames.h"

namespace lt {

namespace {

std::string RightAligned(std::uint32_t n, std::size_t width) {
    std::string s = std::to_string(n);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

std::string GuessName(const SyntaxGuess& guess) {
    return guess.syntax == GuessedSyntax::Encapsulated ? std::string(EncapsulatedGuessName) : UidName(guess.uid);
}

}  // namespace

bool DicomDecoder::GuessesSyntax(const ConnDec& d, std::uint8_t pcId) {
    if (d.acSeen) return false;
    const auto pc = d.pcs.find(pcId);
    return pc == d.pcs.end() || pc->second.result != 0 || pc->second.acceptedTs.empty();
}

void DicomDecoder::LearnContext(const TcpConn& c, ConnDec& d, int s, double t) {
    if (d.rqSeen && d.acSeen) return;
    const DirDec& r = d.dirs[s];
    const std::string& sopClass = r.message.cmd.sopClassUid;
    if (sopClass.empty()) return;
    const std::uint8_t id = r.message.pcId;
    const auto pc = d.pcs.find(id);
    if (pc != d.pcs.end() && !pc->second.abstractSyntax.empty()) return;
    const auto [it, added] = d.learntPcs.try_emplace(id);
    if (!added) return;
    it->second.abstractSyntax = sopClass;
    if (events_) events_->ContextLearnt(c, t, ContextFacts{id, it->second.abstractSyntax, -1, {}});
}

void DicomDecoder::GuessDataSet(MsgRow& row, ConnDec& d, const DirDec& r) {
    // An incomplete message's data set is only its first bytes, whatever was received of it.
    const std::uint64_t total = row.incomplete ? 0 : r.message.dataLength;
    const SyntaxGuess guess = GuessDataSetSyntax(r.buffers.dataBuf, total);
    const auto learnt = d.learntPcs.find(r.message.pcId);
    if (learnt != d.learntPcs.end()) learnt->second.dataSeen = true;
    if (guess.syntax == GuessedSyntax::None) return;
    row.transferSyntax = guess.uid;
    row.syntaxGuessed = true;
    row.encapsulatedGuess = guess.syntax == GuessedSyntax::Encapsulated;
    if (learnt != d.learntPcs.end() && learnt->second.guessedTs.empty()) learnt->second.guessedTs = GuessName(guess);
}

std::string DicomDecoder::LearntContextsText(const ConnDec& d) {
    if (d.learntPcs.empty()) return {};
    std::string s = "\r\n\r\nPresentation contexts learnt from the traffic (the association was not captured): " +
                    std::to_string(d.learntPcs.size()) + "\r\n";
    s += "   ID  " + Pad("Abstract syntax (from the commands)", 46) + "Transfer syntax (guessed from the data)\r\n";
    for (const auto& [id, pc] : d.learntPcs) {
        std::string ts = pc.guessedTs;
        if (const auto known = d.pcs.find(id); known != d.pcs.end() && known->second.result == 0)
            ts = UidName(known->second.acceptedTs) + " (accepted)";
        else if (ts.empty())
            ts = pc.dataSeen ? "not identified" : "-";
        s += RightAligned(id, 5) + "  " + Pad(UidName(pc.abstractSyntax), 46) + ts + "\r\n";
    }
    return s;
}

}  // namespace lt
