#include "capture/KernelFilter.h"

#include <array>
#include <cstring>

#include "base/ByteOrder.h"

namespace lt {

namespace {

constexpr int MaxVlanTags = 3;          // deeper stacks are passed unexamined
constexpr std::size_t MaxSetValues = 500;  // a larger set is left to Accepts

// Emits instructions with forward jumps to labels, resolved at the end. Conditional jumps are
// kept to the next or next-but-one instruction (their offsets are 8 bits); far targets go
// through an unconditional jump, whose offset is 32 bits.
class Assembler {
public:
    int NewLabel() {
        labels.push_back(-1);
        return static_cast<int>(labels.size()) - 1;
    }
    void Bind(int label) { labels[static_cast<std::size_t>(label)] = static_cast<long>(code.size()); }
    void Stmt(std::uint16_t op, std::uint32_t k) { code.push_back(bpf_insn{op, 0, 0, k}); }
    // Conditional jump: to `jt` when true, else to `jf`; Next falls through.
    static constexpr int Next = -1;
    void Jump(std::uint16_t op, std::uint32_t k, int jt, int jf) {
        if (jt != Next) fixes.push_back({code.size(), jt, Field::True});
        if (jf != Next) fixes.push_back({code.size(), jf, Field::False});
        code.push_back(bpf_insn{op, 0, 0, k});
    }
    void Goto(int label) {
        fixes.push_back({code.size(), label, Field::Always});
        code.push_back(bpf_insn{BPF_JMP | BPF_JA, 0, 0, 0});
    }
    // Goes on when the test (jeq, jge, jset) of A against k gives `pass`, else jumps to `fail`.
    void Require(std::uint16_t op, std::uint32_t k, bool pass, int fail) {
        code.push_back(bpf_insn{op, static_cast<std::uint8_t>(pass ? 1 : 0), static_cast<std::uint8_t>(pass ? 0 : 1), k});
        Goto(fail);
    }
    // Jumps to `label` when A equals one of the values, else falls through.
    void JumpIfAny(const std::vector<std::uint32_t>& values, int label) {
        for (std::uint32_t v : values) {
            code.push_back(bpf_insn{BPF_JMP | BPF_JEQ | BPF_K, 0, 1, v});
            Goto(label);
        }
    }
    // The program, or empty when a label was left unbound or a jump does not fit.
    std::vector<bpf_insn> Finish() {
        for (const Fix& f : fixes) {
            const long target = labels[static_cast<std::size_t>(f.label)];
            const long offset = target - static_cast<long>(f.at) - 1;
            if (target < 0 || offset < 0 || (f.field != Field::Always && offset > 255)) return {};
            bpf_insn& insn = code[f.at];
            if (f.field == Field::True) insn.jt = static_cast<std::uint8_t>(offset);
            else if (f.field == Field::False) insn.jf = static_cast<std::uint8_t>(offset);
            else insn.k = static_cast<std::uint32_t>(offset);
        }
        return std::move(code);
    }

private:
    enum class Field { True, False, Always };
    struct Fix {
        std::size_t at;
        int label;
        Field field;
    };
    std::vector<bpf_insn> code;
    std::vector<long> labels;
    std::vector<Fix> fixes;
};

}  // namespace

std::vector<bpf_insn> KernelFilter(int linkType, const std::set<std::uint16_t>& ports,
                                   const std::set<IpAddress>& ips, std::uint32_t snapLength) {
    Assembler a;
    const int reject = a.NewLabel();
    const int accept = a.NewLabel();
    const int ipv4Header = a.NewLabel();
    const int ipv6Header = a.NewLabel();
    const int tcpHeader = a.NewLabel();

    // X = offset of the IP header.
    if (linkType == DLT_EN10MB) {
        for (int depth = 0; depth <= MaxVlanTags; ++depth) {
            const int ipv4 = a.NewLabel();
            const int ipv6 = a.NewLabel();
            const int tagged = a.NewLabel();
            a.Stmt(BPF_LD | BPF_H | BPF_ABS, 12 + 4 * depth);
            a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x0800, ipv4, Assembler::Next);
            a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x86DD, ipv6, Assembler::Next);
            a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x8100, tagged, Assembler::Next);
            a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x88A8, tagged, Assembler::Next);
            a.Goto(reject);
            a.Bind(ipv4);
            a.Stmt(BPF_LDX | BPF_W | BPF_IMM, 14 + 4 * depth);
            a.Goto(ipv4Header);
            a.Bind(ipv6);
            a.Stmt(BPF_LDX | BPF_W | BPF_IMM, 14 + 4 * depth);
            a.Goto(ipv6Header);
            a.Bind(tagged);
        }
        a.Goto(accept);  // more tags than followed here
    } else if (linkType == DLT_RAW) {
        // Either version: the version nibble tells.
        a.Stmt(BPF_LDX | BPF_W | BPF_IMM, 0);
        a.Stmt(BPF_LD | BPF_B | BPF_ABS, 0);
        a.Stmt(BPF_ALU | BPF_AND | BPF_K, 0xF0);
        a.JumpIfAny({0x60}, ipv6Header);
        a.Goto(ipv4Header);
    } else {
        return {};
    }

    // The address set as BPF's word loads read header bytes: big-endian numbers. IPv4 entries
    // can only match IPv4 frames and IPv6 entries IPv6 frames (an IPv4-mapped entry comes with
    // its IPv4 address in the set).
    const bool checkIps = !ips.empty() && ips.size() <= MaxSetValues;
    std::vector<std::uint32_t> v4Words;
    std::vector<std::array<std::uint32_t, 4>> v6Words;
    for (const IpAddress& ip : ips) {
        if (ip.IsV4()) v4Words.push_back(ip.V4Number());
        if (ip.IsV6()) {
            std::array<std::uint32_t, 4> w{};
            for (int i = 0; i < 4; ++i) w[static_cast<std::size_t>(i)] = LoadBe32(ip.Data() + 4 * i);
            v6Words.push_back(w);
        }
    }

    a.Bind(ipv4Header);
    a.Stmt(BPF_LD | BPF_B | BPF_IND, 0);
    a.Stmt(BPF_ALU | BPF_AND | BPF_K, 0xF0);
    a.Require(BPF_JMP | BPF_JEQ | BPF_K, 0x40, true, reject);  // version 4
    a.Stmt(BPF_LD | BPF_B | BPF_IND, 9);
    a.Require(BPF_JMP | BPF_JEQ | BPF_K, 6, true, reject);  // TCP
    a.Stmt(BPF_LD | BPF_H | BPF_IND, 6);
    a.Require(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, false, reject);  // no fragment
    a.Stmt(BPF_LD | BPF_B | BPF_IND, 0);
    a.Stmt(BPF_ALU | BPF_AND | BPF_K, 0x0F);
    a.Require(BPF_JMP | BPF_JGE | BPF_K, 5, true, reject);  // a header of 20 bytes or more
    a.Stmt(BPF_ALU | BPF_LSH | BPF_K, 2);
    a.Stmt(BPF_ST, 0);  // M[0] = IPv4 header length
    if (checkIps) {
        const int ipOk = a.NewLabel();
        a.Stmt(BPF_LD | BPF_W | BPF_IND, 12);
        a.JumpIfAny(v4Words, ipOk);
        a.Stmt(BPF_LD | BPF_W | BPF_IND, 16);
        a.JumpIfAny(v4Words, ipOk);
        a.Goto(reject);
        a.Bind(ipOk);
    }
    a.Stmt(BPF_LD | BPF_MEM, 0);
    a.Stmt(BPF_ALU | BPF_ADD | BPF_X, 0);
    a.Stmt(BPF_MISC | BPF_TAX, 0);  // X = start of the TCP header
    a.Goto(tcpHeader);

    a.Bind(ipv6Header);
    a.Stmt(BPF_LD | BPF_B | BPF_IND, 0);
    a.Stmt(BPF_ALU | BPF_AND | BPF_K, 0xF0);
    a.Require(BPF_JMP | BPF_JEQ | BPF_K, 0x60, true, reject);  // version 6
    if (checkIps) {
        const int ipOk = a.NewLabel();
        for (const std::uint32_t base : {8u, 24u}) {  // source, destination
            for (const auto& w : v6Words) {
                const int other = a.NewLabel();
                for (int i = 0; i < 4; ++i) {
                    a.Stmt(BPF_LD | BPF_W | BPF_IND, base + 4 * static_cast<std::uint32_t>(i));
                    a.Jump(BPF_JMP | BPF_JEQ | BPF_K, w[static_cast<std::size_t>(i)], Assembler::Next, other);
                }
                a.Goto(ipOk);
                a.Bind(other);
            }
        }
        a.Goto(reject);
        a.Bind(ipOk);
    }
    a.Stmt(BPF_LD | BPF_B | BPF_IND, 6);  // next header
    const int directTcp = a.NewLabel();
    a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 6, directTcp, Assembler::Next);
    // Extension headers before TCP are left to the decoding, which walks them.
    a.JumpIfAny({0, 43, 44, 60}, accept);
    a.Goto(reject);
    a.Bind(directTcp);
    a.Stmt(BPF_MISC | BPF_TXA, 0);
    a.Stmt(BPF_ALU | BPF_ADD | BPF_K, 40);
    a.Stmt(BPF_MISC | BPF_TAX, 0);  // X = start of the TCP header

    a.Bind(tcpHeader);
    if (!ports.empty() && ports.size() <= MaxSetValues) {
        const std::vector<std::uint32_t> values(ports.begin(), ports.end());
        a.Stmt(BPF_LD | BPF_H | BPF_IND, 0);
        a.JumpIfAny(values, accept);
        a.Stmt(BPF_LD | BPF_H | BPF_IND, 2);
        a.JumpIfAny(values, accept);
        a.Goto(reject);
    }
    a.Bind(accept);
    a.Stmt(BPF_RET | BPF_K, snapLength);
    a.Bind(reject);
    a.Stmt(BPF_RET | BPF_K, 0);
    return a.Finish();
}

}  // namespace lt
