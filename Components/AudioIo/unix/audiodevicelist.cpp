// The device list, the card mixer and the IEC 958 channel status of the
// ALSA device object, and the base's tracing.

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audiointerfaceprivate.h"
#include "bv/IBaseComponent.h"
#include "bv/IEventHub.h"
#include "bv/ITraceChannel.h"
#include "bv/TraceMessage.h"

namespace {

// Enumerates the ALSA cards and PCM devices for one direction into the device list, opens and
// drives the card mixer behind an open PCM, and reads and rewrites a card's IEC 958 channel
// status; it also holds the base class's tracing and counter plumbing. GetDevices rebuilds the
// list from the cards and then from an environment variable, and the index into that list is what
// a later Open uses. OpenMixer needs the PCM already open, and PutVolume needs the mixer it
// opened. AlsaHolder ties each ALSA allocation to scope, so every early return frees it.
constexpr unsigned char kDebug = BV_TRACE_DEBUG;
constexpr unsigned char kInfo = BV_TRACE_INFO;
constexpr unsigned char kWarning = BV_TRACE_WARNING;
constexpr unsigned char kError = BV_TRACE_ERROR;

// Returns an empty holder when the owner is null or the query does not answer BV_OK, so callers
// test the holder before use.
template <class T>
CRefHolder<T> queryOf(IQueryInterface* object, __BVIID__ iid)
{
    void* out = nullptr;
    if (!object || object->QueryInterface(iid, &out) != BV_OK)
        return CRefHolder<T>();
    return CRefHolder<T>(static_cast<T*>(out));
}

// Frees an ALSA object however the function ends.
template <class T, void (*Free)(T*)>
struct AlsaHolder
{
    // Stays null when allocation or opening fails, so the destructor frees only what was obtained.
    T* object = nullptr;
    ~AlsaHolder()
    {
        if (object)
            Free(object);
    }
};
void closeControl(snd_ctl_t* control) { snd_ctl_close(control); }
using ControlHolder = AlsaHolder<snd_ctl_t, closeControl>;

// Opens the control device "hw:<card>" into the holder; ALSA's error.
int openControl(int card, ControlHolder& control, char (&name)[32])
{
    // The name is filled before the open is tried, so callers can print it even when the open
    // fails.
    std::snprintf(name, sizeof name, "hw:%d", card);
    int const error = snd_ctl_open(&control.object, name, 0);
    // Reset so the holder's destructor does not close a handle that was never opened.
    if (error < 0)
        control.object = nullptr;
    return error;
}

} // namespace

CAudioInterface::CAudioInterface(IQueryInterface* owner, int direction) : m_Direction(direction)
{
    // Each interface is optional: Trace and SampleCounter do nothing without a trace channel.
    m_Trace = queryOf<ITraceChannel>(owner, BVIID_ITraceChannel);
    m_EventSink = queryOf<IEventSink>(owner, BVIID_IEventSink);
    if (auto component = queryOf<IBaseComponent>(owner, BVIID_IBaseComponent))
        component->get_Name(m_OwnerName);
    if (m_Trace) {
        CTraceMessage const name("%s : Data", m_OwnerName.charArray());
        // Creates one counter named "<owner> : Data" over 0 to the largest 64-bit value;
        // SampleCounter adds samples only when this reported success.
        m_HasCounter = m_Trace->CreateCounter(name.text(), 0, 0x7FFFFFFFFFFFFFFFll, 0, false,
                                              &m_CounterId);
    }
}

CAudioInterface::~CAudioInterface() = default;

void CAudioInterface::Trace(unsigned char level, char const* function, char const* format, ...)
{
    if (!m_Trace)
        return;
    // The text is cut to the fixed message size; the owner's name is then put in front as "<owner>
    // : <text>".
    char text[CTraceMessage::SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // __LINE__ and __FILE__ expand here, so every message carries this function's place, not the
    // caller's.
    m_Trace->Trace(0, level, 1, __LINE__, __FILE__, function, "%s : %s", m_OwnerName.charArray(),
                   text);
}

void CAudioInterface::SampleCounter(long long value)
{
    if (m_Trace && m_HasCounter)
        m_Trace->AddSample(m_CounterId, value);
}

std::uint32_t CAudioInterface::GetAc3FrameSize(std::uint8_t const* data, std::uint32_t length)
{
    // Delegates to audioio; this class adds no checks of its own.
    return audioio::Ac3FrameSize(data, length);
}

std::uint32_t CAudioInterface::GetDtsFrameSize(std::uint8_t const* data, std::uint32_t length,
                                               std::uint32_t* samples)
{
    return audioio::DtsFrameSize(data, length, samples);
}

// Rebuilt from scratch on every call, so the returned reference holds only until the next call,
// and Open's device index refers to the most recent list.
std::vector<__AudioDeviceInfo> const& CAudioInterfacePrivate::GetDevices()
{
    m_Devices.clear();
    // Its return value is always 0 and is ignored here.
    EnumerateDevices(m_Direction);
    addExtraDevices();
    return m_Devices;
}

int CAudioInterfacePrivate::EnumerateDevices(int direction)
{
    // One card-info object is allocated once and refilled for each card.
    AlsaHolder<snd_ctl_card_info_t, snd_ctl_card_info_free> cardInfo;
    if (snd_ctl_card_info_malloc(&cardInfo.object) < 0) {
        Trace(kError, __func__, "Failed to allocate card info structure.");
        return 0;
    }
    int card = -1;
    // snd_card_next yields -1 after the last card, which ends the loop; a card whose control
    // cannot be opened or queried is traced and skipped.
    while (snd_card_next(&card) >= 0 && card >= 0) {
        char name[32];
        ControlHolder control;
        int error = openControl(card, control, name);
        if (error < 0) {
            Trace(kError, __func__, "Failed to open device '%s'. (%s)", name, snd_strerror(error));
            continue;
        }
        error = snd_ctl_card_info(control.object, cardInfo.object);
        if (error < 0) {
            Trace(kError, __func__, "Failed to get info for device '%s'. (%s)", name, snd_strerror(error));
            continue;
        }
        int device = -1;
        // Walks every PCM device number on the card; each one that has a stream in this direction
        // adds one entry.
        while (snd_ctl_pcm_next_device(control.object, &device) >= 0 && device >= 0)
            AddDevicesToList(control.object, cardInfo.object, card, device, direction);
    }
    return 0;
}

int CAudioInterfacePrivate::AddDevicesToList(snd_ctl_t* control, snd_ctl_card_info_t* cardInfo,
                                             int card, int device, int direction)
{
    AlsaHolder<snd_pcm_info_t, snd_pcm_info_free> pcmInfo;
    if (snd_pcm_info_malloc(&pcmInfo.object) < 0) {
        Trace(kError, __func__, "Failed to allocate pcm info structure.");
        // Returns 1 when allocation fails and 3 when the device has no stream of the requested
        // direction; nothing is added in either case.
        return 1;
    }
    snd_pcm_info_set_device(pcmInfo.object, static_cast<unsigned int>(device));
    snd_pcm_info_set_subdevice(pcmInfo.object, 0);
    snd_pcm_info_set_stream(pcmInfo.object, direction == AUDIO_CAPTURE ? SND_PCM_STREAM_CAPTURE
                                                                       : SND_PCM_STREAM_PLAYBACK);
    if (snd_ctl_pcm_info(control, pcmInfo.object) < 0)
        return 3;
    char display[128];
    // For example card 0, device 3 gives the display "<card name>: <pcm name> (hw:0,3)" and the
    // ALSA name "hw:0,3".
    std::snprintf(display, sizeof display, "%s: %s (hw:%d,%d)", snd_ctl_card_info_get_name(cardInfo),
                  snd_pcm_info_get_name(pcmInfo.object), card, device);
    char alsaName[32];
    std::snprintf(alsaName, sizeof alsaName, "hw:%d,%d", card, device);
    m_Devices.push_back({CMetaString(display), CMetaString(alsaName), card});
    return 0;
}

void CAudioInterfacePrivate::addExtraDevices()
{
    // The variable holds ALSA PCM names separated by ';'; each name becomes an entry whose display
    // and ALSA name are the same and whose card is -1.
    char const* const extra = std::getenv(kExtraAudioDevicesVariable);
    if (!extra)
        return;
    char const* at = extra;
    while (*at) {
        char const* end = std::strchr(at, ';');
        std::size_t const length = end ? static_cast<std::size_t>(end - at) : std::strlen(at);
        // Empty segments and segments of 128 or more characters are skipped, so "a;;b" adds two
        // entries.
        if (length > 0 && length < 128) {
            char name[128];
            std::memcpy(name, at, length);
            name[length] = '\0';
            // Card -1 makes UpdateIec958Status return 1 for these entries, so Open traces a
            // warning and carries on.
            m_Devices.push_back({CMetaString(name), CMetaString(name), -1});
        }
        // Steps past the segment and its ';', so a trailing ';' ends the loop on the terminator.
        at += length;
        if (*at == ';')
            ++at;
    }
}

int CAudioInterfacePrivate::OpenMixer()
{
    if (!m_Pcm)
        return 1;
    // Closes any earlier mixer first, so reopening for a new PCM does not leave the old handle
    // open.
    if (m_Mixer) {
        snd_mixer_close(m_Mixer);
        m_Mixer = nullptr;
    }
    AlsaHolder<snd_pcm_info_t, snd_pcm_info_free> info;
    if (snd_pcm_info_malloc(&info.object) < 0) {
        Trace(kError, __func__, "Failed to allocate pcm info structure.");
        return 1;
    }
    int error = snd_pcm_info(m_Pcm, info.object);
    if (error < 0) {
        Trace(kError, __func__, "Failed to get info for audio device. (%s)", snd_strerror(error));
        return 1;
    }
    error = snd_mixer_open(&m_Mixer, 0);
    if (error < 0) {
        m_Mixer = nullptr;
        Trace(kError, __func__, "Failed to open mixer handle. (%s)", snd_strerror(error));
        return 1;
    }
    int const card = snd_pcm_info_get_card(info.object);
    char name[32];
    // Returns 0 only when attach, element registration and load all succeed; every other path
    // closes the mixer and leaves m_Mixer null.
    std::snprintf(name, sizeof name, "hw:%d", card);
    // A PCM of no card (a plugin) has no mixer: that fails without a word.
    if (card >= 0) {
        if ((error = snd_mixer_attach(m_Mixer, name)) < 0)
            Trace(kError, __func__, "Failed to attach mixer to card %s. (%s)", name, snd_strerror(error));
        else if ((error = snd_mixer_selem_register(m_Mixer, nullptr, nullptr)) < 0)
            Trace(kError, __func__, "Failed to register mixer elements. (%s)", snd_strerror(error));
        else if ((error = snd_mixer_load(m_Mixer)) < 0)
            Trace(kError, __func__, "Failed to load mixer. (%s)", snd_strerror(error));
        else
            return 0;
    }
    snd_mixer_close(m_Mixer);
    m_Mixer = nullptr;
    return 1;
}

int CAudioInterfacePrivate::PutVolume(AudioVolumeRequest const& request)
{
    if (!m_Mixer)
        return 1;
    Trace(kInfo, __func__, "pElemName = '%s', bUse_dB = %d, lValue = %d",
          request.elementName.charArray(), request.useDb, request.value);
    AlsaHolder<snd_mixer_selem_id_t, snd_mixer_selem_id_free> id;
    if (snd_mixer_selem_id_malloc(&id.object) < 0) {
        Trace(kError, __func__, "Failed to allocate mixer element id structure.");
        return 1;
    }
    // Looks up index 0 of the named simple element; a name the card lacks returns 1.
    snd_mixer_selem_id_set_index(id.object, 0);
    snd_mixer_selem_id_set_name(id.object, request.elementName.charArray());
    snd_mixer_elem_t* const element = snd_mixer_find_selem(m_Mixer, id.object);
    if (!element) {
        Trace(kError, __func__, "Failed to find mixer control '%s'.", request.elementName.charArray());
        return 1;
    }
    bool const capture = m_Direction == AUDIO_CAPTURE;
    if (request.useDb) {
        // The value is taken as whole dB and ALSA wants hundredths, so -20 becomes -2000;
        // direction -1 rounds down to a step the element supports.
        long const centiDb = static_cast<long>(request.value) * 100;
        if (capture)
            snd_mixer_selem_set_capture_dB_all(element, centiDb, -1);
        else
            snd_mixer_selem_set_playback_dB_all(element, centiDb, -1);
        return 0;
    }
    long low = 0;
    long high = 0;
    if (capture)
        snd_mixer_selem_get_capture_volume_range(element, &low, &high);
    else
        snd_mixer_selem_get_playback_volume_range(element, &low, &high);
    // The value is a percentage of the element's raw range: with low 0, high 255 and value 50,
    // span is 12750 and raw is ceil(0 + 127.5) = 128.
    int const span = static_cast<int>(high - low) * request.value;
    long const raw = static_cast<long>(std::ceil(static_cast<double>(low) + span * 0.01));
    if (capture)
        snd_mixer_selem_set_capture_volume_all(element, raw);
    else
        snd_mixer_selem_set_playback_volume_all(element, raw);
    return 0;
}

int CAudioInterfacePrivate::UpdateIec958Status(int card, audioio::Iec958Settings const* settings)
{
    // Extra devices with card -1 and callers that pass no settings stop here with 1.
    if (!settings || card < 0)
        return 1;
    AlsaHolder<snd_ctl_elem_id_t, snd_ctl_elem_id_free> id;
    AlsaHolder<snd_ctl_elem_list_t, snd_ctl_elem_list_free> list;
    AlsaHolder<snd_ctl_elem_value_t, snd_ctl_elem_value_free> value;
    if (snd_ctl_elem_id_malloc(&id.object) < 0 || snd_ctl_elem_list_malloc(&list.object) < 0 ||
        snd_ctl_elem_value_malloc(&value.object) < 0)
        return 1;
    char name[32];
    ControlHolder control;
    int error = openControl(card, control, name);
    if (error < 0) {
        Trace(kError, __func__, "Failed to open audio card #%d. (%s)", card, snd_strerror(error));
        return 1;
    }
    char const* const element = m_Direction == AUDIO_CAPTURE ? "IEC958 Capture Default"
                                                             : "IEC958 Playback Default";
    bool found = false;
    // The element list is fetched twice: first to learn the count, then, once space for that many
    // entries is allocated, to fill in their ids.
    if (snd_ctl_elem_list(control.object, list.object) >= 0) {
        unsigned int const count = snd_ctl_elem_list_get_count(list.object);
        if (snd_ctl_elem_list_alloc_space(list.object, count) >= 0 &&
            snd_ctl_elem_list(control.object, list.object) >= 0) {
            for (unsigned int i = 0; i < snd_ctl_elem_list_get_used(list.object) && !found; ++i) {
                // Takes the id of the first element whose name matches, and the loop stops there.
                if (std::strcmp(snd_ctl_elem_list_get_name(list.object, i), element) == 0) {
                    snd_ctl_elem_list_get_id(list.object, i, id.object);
                    found = true;
                }
            }
        }
        // Frees only the id space; the list object itself goes with its holder.
        snd_ctl_elem_list_free_space(list.object);
    }
    if (!found) {
        Trace(kWarning, __func__, "Element '%s' not found.", element);
        return 1;
    }
    snd_ctl_elem_value_set_id(value.object, id.object);
    if (snd_ctl_elem_read(control.object, value.object) < 0) {
        Trace(kError, __func__, "Value of element '%s' hasn't been read.", element);
        return 1;
    }
    snd_aes_iec958_t iec;
    snd_ctl_elem_value_get_iec958(value.object, &iec);
    Trace(kDebug, __func__, "ALSA: GET: AES0=0x%02x,AES1=0x%02x,AES2=0x%02x,AES3=0x%02x",
          iec.status[0], iec.status[1], iec.status[2], iec.status[3]);
    // When the settings leave the status bytes as read, nothing is written and the call still
    // succeeds.
    if (!audioio::ApplyIec958Settings(*settings, iec.status))
        return 0;
    snd_ctl_elem_value_set_iec958(value.object, &iec);
    if (snd_ctl_elem_write(control.object, value.object) < 0) {
        Trace(kError, __func__, "Failed to write value of element '%s'.", element);
        return 1;
    }
    // Reads back after writing so the trace shows the status the card kept, not the one that was
    // asked for.
    if (snd_ctl_elem_read(control.object, value.object) < 0) {
        Trace(kError, __func__, "Value of element '%s' hasn't been read.", element);
        return 1;
    }
    snd_ctl_elem_value_get_iec958(value.object, &iec);
    Trace(kDebug, __func__, "ALSA: SET: AES0=0x%02x,AES1=0x%02x,AES2=0x%02x,AES3=0x%02x",
          iec.status[0], iec.status[1], iec.status[2], iec.status[3]);
    return 0;
}
