/*
 * Reads DICOM element headers, and optionally their values, from a span of bytes with a moving
 * position. ReadTag and ReadTagView share the same path: ReadHeader fills the tag, CheckValue
 * tests the length against the limit and the bytes left, and the value is then copied or viewed.
 * ReadHeader also tracks, across calls, whether the position is inside a "UN" sequence of
 * undefined length, so elements must be read in order from its start. Failures are logged and
 * returned as false.
 */
#include "dataset/BufData.h"

#include <exception>
#include <new>
#include <string>

#include "base/ByteOrder.h"
#include "dataset/DiagLog.h"
#include "dataset/Dictionary.h"

namespace lt {
// Like a stream read: a short read consumes what is left and sets the error flag.
bool BufData::Take(std::size_t n, const std::uint8_t*& p) {
    // After a failed read nothing remains, so any later Take for the same header fails too. That
    // lets ReadPlainHeader go on without testing each call and look at `error` once at the end.
    if (Remaining() < n) {
        pos_ = bytes_.size();
        error = true;
        p = nullptr;
        return false;
    }
    p = bytes_.data() + pos_;
    pos_ += n;
    return true;
}

bool BufData::ReadHeader(DcmTag& tag, bool explicitVR) {
    if (unDepth_ > 0) {
        // Inside a "UN" sequence of undefined length: implicit VR little endian.
        const bool order = bigEndian;
        // The header is read as little endian whatever the stream's order, and ReadPlainHeader
        // copies that order into the tag. The member is restored before the result is tested, so a
        // failure cannot leave it changed.
        bigEndian = false;
        const bool ok = ReadPlainHeader(tag, false);
        bigEndian = order;
        if (!ok) return false;
        // The depth counts open undefined lengths. The "UN" element sets it to 1, an item of
        // undefined length makes it 2, the item delimiter (FFFE,E00D) brings it back to 1 and the
        // sequence delimiter (FFFE,E0DD) to 0, where the normal form resumes. Items and elements
        // of defined length have no delimiter and are not counted.
        if (tag.Is(0xFFFE, 0xE00D) || tag.Is(0xFFFE, 0xE0DD)) {
            --unDepth_;
        } else if (tag.length == kUndefinedLength) {
            ++unDepth_;
        }
        if (tag.group != 0xFFFE) {
            DictVR(tag);
            if (tag.vr == "UN" && tag.length == kUndefinedLength) tag.vr = "SQ";
        }
        return true;
    }
    return ReadPlainHeader(tag, explicitVR);
}

bool BufData::ReadPlainHeader(DcmTag& tag, bool explicitVR) {
    error = false;
    tag.group = 0;
    tag.element = 0;
    tag.vr.clear();
    tag.length = 0;
    tag.data.clear();
    tag.bigEndian = bigEndian;

    const std::uint8_t* p = nullptr;
    if (Take(4, p)) {
        tag.group = Load16(p, bigEndian);
        tag.element = Load16(p + 2, bigEndian);
    }
    // Group 0000 and the FFFE items and delimiters carry no VR, even in an explicit VR stream.
    if (explicitVR && tag.group != 0x0000 && tag.group != 0xFFFE) {
        bool longForm = true;
        if (Remaining() < 2) {
            error = true;
            DiagLog("ERROR, BufData::Read, length (2) excede lo disponible (" + std::to_string(Remaining()) + ")");
        } else {
            Take(2, p);
            const std::uint8_t v0 = p[0];
            const std::uint8_t v1 = p[1];
            if (v0 == 0 && v1 == 0) {
                // Written without VR: the two VR bytes are the low half of a 32-bit length.
                DictVR(tag);
                const std::uint8_t* q = nullptr;
                if (Take(2, q)) {
                    // The four bytes are put together in stream order, so Load32 handles either
                    // byte order: 00 00 01 00 is 65536 in little endian, and 00 00 00 10 is 16 in
                    // big endian.
                    const std::uint8_t b[4] = {v0, v1, q[0], q[1]};
                    tag.length = Load32(b, bigEndian);
                }
                DiagLog("WARNING, BufData::ReadTag, wrongly encoded tag (null VR): " + tag.KeyText());
                longForm = false;
            } else {
                if (v0 != 0) tag.vr.push_back(static_cast<char>(v0));
                if (v0 != 0 && v1 != 0) tag.vr.push_back(static_cast<char>(v1));
                if (IsShortLengthVr(static_cast<char>(v0), static_cast<char>(v1))) {
                    if (Take(2, p)) tag.length = Load16(p, bigEndian);
                    longForm = false;
                }
            }
        }
        if (longForm) {
            // The long form has two reserved bytes and a 32-bit length after the VR. A VR that
            // IsShortLengthVr does not know is read this way too.
            Take(2, p);  // reserved
            if (Take(4, p)) tag.length = Load32(p, bigEndian);
        }
    } else if (Take(4, p)) {
        tag.length = Load32(p, bigEndian);
    }
    if (error) {
        DiagLog("ERROR, BufData::ReadTag, flujo truncado leyendo la cabecera del tag (pos=" + std::to_string(pos_) +
                ", size=" + std::to_string(bytes_.size()) + ")");
        return false;
    }
    // Set only after the header was read whole; the next ReadHeader call then switches to the
    // implicit form.
    if (explicitVR && tag.length == kUndefinedLength && tag.vr == "UN") unDepth_ = 1;
    return true;
}

// Both callers return before this for an undefined length, which would otherwise be refused here
// as too long. Nothing is consumed on failure, so the position stays at the start of the value.
bool BufData::CheckValue(const DcmTag& tag) {
    if (tag.length > kMaxValueLength) {
        DiagLog("ERROR, BufData::ReadTag, tag->length exceeds limit " + tag.KeyText() +
                " length=" + std::to_string(tag.length));
        return false;
    }
    if (Remaining() < tag.length) {
        DiagLog("ERROR, BufData::ReadTag, " + tag.KeyText() + " declara " + std::to_string(tag.length) +
                " bytes y en el flujo quedan " + std::to_string(Remaining()) +
                ": objeto truncado o longitud invalida");
        return false;
    }
    return true;
}

bool BufData::ReadTag(DcmTag& tag, bool explicitVR) {
    if (!ReadHeader(tag, explicitVR)) return false;
    // For an undefined length the position is now at the nested content, which the caller gets
    // through its next reads.
    if (tag.length == 0 || tag.length == kUndefinedLength) return true;
    if (!CheckValue(tag)) return false;
    // A length that passes the check can still be too large to allocate. The handlers turn that
    // into a false result with empty data, and pos_ has not moved past the value, as it advances
    // only after the copy.
    try {
        // CheckValue made sure the bytes are there, so the buffer is backed by real input.
        const std::size_t count = tag.length < Remaining() ? tag.length : Remaining();
        tag.data.reserve(tag.length);
        tag.data.assign(bytes_.data() + pos_, bytes_.data() + pos_ + count);
        pos_ += count;
        if (count < tag.length) {
            tag.data.resize(tag.length, 0);
            DiagLog("ERROR, BufData::ReadTag, lectura corta " + tag.KeyText() + " count=" + std::to_string(count) +
                    ", tag->length=" + std::to_string(tag.length) + ": objeto truncado, se rechaza");
            tag.data.clear();
            return false;
        }
    } catch (const std::bad_alloc&) {
        DiagLog("ERROR, BufData::ReadTag, assigning memory to tag->data");
        tag.data.clear();
        return false;
    } catch (const std::exception&) {
        DiagLog("ERROR: BufData::ReadTag, " + tag.KeyText() + " tag->length=" + std::to_string(tag.length) +
                ", MS Size=" + std::to_string(bytes_.size()) + ", MS Pos=" + std::to_string(pos_));
        tag.data.clear();
        return false;
    }
    return true;
}

bool BufData::ReadTagView(DcmTag& tag, bool explicitVR, std::span<const std::uint8_t>& value) {
    // Cleared first, so a failed read or an element without a value never leaves the view of an
    // earlier element.
    value = {};
    if (!ReadHeader(tag, explicitVR)) return false;
    if (tag.length == 0 || tag.length == kUndefinedLength) return true;
    if (!CheckValue(tag)) return false;
    value = bytes_.subspan(pos_, tag.length);
    pos_ += tag.length;
    return true;
}

}  // namespace lt
