// The writer's output, whatever the input, is a structure the test-tree
// reader finds sound, and never reaches past its room: KLV payloads of any
// length into rooms of any size, and SEI items with any field values.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "../Rdd11Reader.h"
#include "Rdd11Writer.h"
#include "SeiAncPackets.h"

namespace {

// Reads fields from the front of the input, zeros once it is used up.
class Fields
{
public:
    // Each call reads the next bytes as one big-endian number and pads with zero bytes once the
    // input is used up; for input 01 02, Take(3) gives 0x010200.
    Fields(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint32_t Take(size_t bytes)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i)
            v = (v << 8) | (m_used < m_size ? m_data[m_used++] : 0);
        return v;
    }
    template <typename T>
    void Fill(T& record)
    {
        std::memset(&record, 0, sizeof record);
        const size_t n = std::min(sizeof record, m_size - m_used);
        std::memcpy(&record, m_data + m_used, n);
        m_used += n;
    }
    const uint8_t* Rest() const { return m_data + m_used; }
    const uint8_t* End() const { return m_data + m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_used = 0;
};

// The space types the converters hand over; 4 switches an SEI output off.
constexpr uint32_t kSpaceTypes[] = {0, 1, 2, 3, 7, kAncSpaceOff};

// Aborts so that the fuzzer records the input, printing the reader's first error when a structure
// is given.
void Check(bool ok, const char* what, const rdd11test::Rdd11Structure* s = nullptr)
{
    if (ok)
        return;
    std::fprintf(stderr, "%s%s%s\n", what, s && !s->errors.empty() ? ": " : "",
                 s && !s->errors.empty() ? s->errors.front().c_str() : "");
    std::abort();
}

void FuzzKlv(Fields& f)
{
    // The room is below 70000 bytes, and only the first five space types are drawn, so the KLV
    // writer is never handed kAncSpaceOff.
    const uint32_t roomSize = f.Take(3) % 70000;
    const uint32_t line = f.Take(2);
    const uint32_t type = kSpaceTypes[f.Take(1) % 5];
    std::vector<uint8_t> room(roomSize);
    uint8_t* out = room.data();
    const uint8_t* in = f.Rest();
    AncWriterLog log;
    // The writer moves both out and in forward; the payload is everything after the fields already
    // taken.
    const uint32_t written =
        WriteAncDataStructure_Klv(line, type, out, room.data() + room.size(), in, f.End(), log);
    Check(written == uint32_t(out - room.data()), "result against the output position");
    // A room too small for a structure header must get nothing written and no input consumed.
    if (roomSize < kAncStructureHeaderBytes) {
        Check(written == 0 && in == f.Rest(), "structure written into a room under 5 bytes");
        return;
    }
    const rdd11test::Rdd11Structure s = rdd11test::ReadRdd11(room.data(), written);
    Check(s.errors.empty(), "unsound KLV structure", &s);
    // Each packet's user data, less its first three words, is payload; joined in order, it must
    // match exactly the input bytes the writer consumed.
    std::vector<uint8_t> payload;
    for (const auto& space : s.spaces)
        for (const auto& p : space.packets)
            payload.insert(payload.end(), p.userData.begin() + 3, p.userData.end());
    Check(payload.size() == size_t(in - f.Rest()) &&
              std::equal(payload.begin(), payload.end(), f.Rest()),
          "packed payload against the consumed input");
}

void FuzzSei(Fields& f)
{
    // Settings and items are raw input bytes; each output's space type is then mapped onto all six
    // entries, the off switch included.
    const uint32_t roomSize = f.Take(2) % 600;
    SeiAncSettings settings;
    f.Fill(settings);
    for (AncOutput* output :
         {&settings.captions, &settings.afd, &settings.vitc, &settings.timeStamp})
        output->spaceType = kSpaceTypes[output->spaceType % std::size(kSpaceTypes)];
    AncItems items;
    f.Fill(items);
    auto state = std::make_unique<SeiStreamState>();
    state->ccSequence = uint16_t(f.Take(2));
    state->frameRate = f.Take(1);
    state->fractionalRate = f.Take(1) & 1;
    state->widescreen = f.Take(1) & 1;
    state->parameterSetSeen = f.Take(1) & 1;
    state->hevcSps.valid = f.Take(1) & 1;
    state->hevcSps.field_seq_flag = f.Take(1) & 1;
    state->hevcSps.profile.general_frame_only_constraint_flag = f.Take(1) & 1;
    state->hevcVps.valid = f.Take(1) & 1;
    state->hevcVps.profile.general_frame_only_constraint_flag = f.Take(1) & 1;
    const SeiCodec codec = f.Take(1) & 1 ? SeiCodec::Hevc : SeiCodec::H264;

    std::vector<uint8_t> room(roomSize);
    uint32_t position = 0;
    CBitBuffer writer;
    writer.Init(room.data(), roomSize, &position);
    const uint32_t spaces = WriteSeiAncStructure(writer, settings, items, codec, *state);
    Check(position <= roomSize, "position behind the room");
    // A full writer means the structure was cut short, so it is not read back.
    if (writer.full)
        return;
    const rdd11test::Rdd11Structure s = rdd11test::ReadRdd11(room.data(), position);
    Check(s.errors.empty(), "unsound SEI structure", &s);
    // The returned count must equal the spaces the reader finds.
    Check(s.spaces.size() == spaces, "space count against the result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fields f(data, size);
    // The low bit of the first byte picks the target; the rest of the input feeds its fields in
    // order.
    if (f.Take(1) & 1)
        FuzzSei(f);
    else
        FuzzKlv(f);
    return 0;
}
