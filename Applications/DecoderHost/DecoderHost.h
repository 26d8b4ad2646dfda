#pragma once

// CDecoderHost: the decoder application. It owns the engine and the three
// assembly containers (decoder, DVB-ASI scanner, talkback), talks to the
// management service over the decoder socket and turns its commands into
// component parameters and branch switches.
//
// One object per process, made by main on its stack. Its main thread runs
// Init, the loop of Run and the destructor; the engine's event callback runs
// on the raising component's thread and takes the command mutex, which the
// main thread holds from the receive of a message to the end of its handler.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BvLoader.h"
#include "DecoderInfo.h"
#include "StreamSelection.h"
#include "MetaMutex.h"
#include "MetaString.h"
#include "bv/IEventHub.h"
#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngProtocol.h"

class IAssemblyContainer;
class ITraceChannel;

class CDecoderHost
{
public:
    static constexpr uint32_t kCommandCount = 63;
    // The receive and the reply buffer.
    static constexpr uint32_t kBufferSize = SYSMNG_DECODER_MAX_PAYLOAD;

    // Channel status.
    enum : int32_t { kPlaying = 0, kStopped = 1, kError = 2, kNotSelected = 3, kStarted = 4 };

    CDecoderHost(int argc, char const* const* argv);
    ~CDecoderHost();
    CDecoderHost(CDecoderHost const&) = delete;
    CDecoderHost& operator=(CDecoderHost const&) = delete;

    int Init();
    BVRESULT LoadConfiguration(CMetaString const& path);
    BVRESULT LoadScannerConfiguration(CMetaString const& path);
    BVRESULT LoadTalkbackConfiguration(CMetaString const& path);
    int Run();

    // Asks the loop to end within one pass (the signal handlers' only act).
    static void RequestQuit();

    int SysMng_SendAcknowledge(int32_t id, uint32_t code, uint32_t result, char const* text);
    // Success carrying a record (the answer of a GET); failure when the
    // record does not fit the reply buffer.
    int SysMng_SendAcknowledgeData(int32_t id, uint32_t code, void const* data, uint32_t length);
    int32_t SysMng_UnhandledMessage(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t GetChannelStatus();
    int SysMng_SendDecoderStatus();
    int SysMng_SendPowerOffRequest();
    int SysMng_SendRestartRequest();
    int SysMng_SendOutputResolution();
    int SysMng_SendPortsState();
    int SysMng_SendIdentity(int32_t id);
    int SysMng_SendFpgaInfo(int32_t id);
    BVRESULT OnEngineEvent(__BV_EVENT* event);

    // Stream selection and channel control.
    int32_t SysMng_SetStream(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_StartChannel(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_StopChannel(int32_t id, uint32_t code, void const* payload, uint32_t length);
    StreamProtocol const* FindProtocol(int32_t protocol) const;
    StreamProtocol const* FindProtocolByAssembly() const;
    bool SetInterfaceParameter(CMetaString const& component, CMetaString const& parameter,
                               uint32_t interface);
    IAssemblyContainer* GetDvbAsiContainer() const;
    void SetDvbAsiProgramPid(IAssemblyContainer* container, int32_t programPid);

    bool GetInterfaceParameter(CMetaString const& component, CMetaString const& parameter,
                               uint32_t* interface);
    int32_t SysMng_GetChannel(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_GetDemuxerInfo(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_SelectProgram(int32_t id, uint32_t code, void const* payload, uint32_t length);

    // Output, audio, decoder, ancillary and talkback settings (OutputSettings.cpp).
    int32_t SysMng_GetVideoSettings(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_SetVideoSettings(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_GetAudioSettings(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_SetAudioSettings(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_GetDecoderConfiguration(int32_t id, uint32_t code, void const* payload,
                                           uint32_t length);
    int32_t SysMng_SetDecoderConfiguration(int32_t id, uint32_t code, void const* payload,
                                           uint32_t length);
    int32_t SysMng_GetVbiAncSettings(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_SetVbiAncSettings(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_GetTalkbackSettings(int32_t id, uint32_t code, void const* payload,
                                       uint32_t length);
    int32_t SysMng_SetTalkbackSettings(int32_t id, uint32_t code, void const* payload,
                                       uint32_t length);
    int32_t SysMng_StartTalkback(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_StopTalkback(int32_t id, uint32_t code, void const* payload, uint32_t length);

    // Status, statistics and notifications (StatusInfo.cpp).
    BVRESULT RefreshDeviceInfo();
    BVRESULT RefreshAudioDecoderInfo(CMetaString const& component);
    int32_t SysMng_GetChannelInfo(int32_t id, uint32_t code, void const* payload, uint32_t length);
    float GetSystemBitrate(uint32_t input);
    uint32_t GetPortsState();
    int32_t SysMng_GetLedState(int32_t id, uint32_t code, void const* payload, uint32_t length);
    int32_t SysMng_GetDeviceStatistics(int32_t id, uint32_t code, void const* payload,
                                       uint32_t length);
    int32_t SysMng_GetZixiStatistics(int32_t id, uint32_t code, void const* payload,
                                     uint32_t length);
    int32_t SysMng_GetSrtStatistics(int32_t id, uint32_t code, void const* payload, uint32_t length);
    // Puts the channel information back to what it is before any start.
    void ResetChannelInfo();

    bool SetComponentParameter(CMetaString const& component, CMetaString const& parameter,
                               int32_t value);
    bool GetComponentParameter(CMetaString const& component, CMetaString const& parameter,
                               int32_t* value, int32_t* defaultValue = nullptr,
                               int32_t* minimum = nullptr, int32_t* maximum = nullptr);
    bool SetComponentParameterText(CMetaString const& component, CMetaString const& parameter,
                                   CMetaString const& value);
    bool GetComponentParameterText(CMetaString const& component, CMetaString const& parameter,
                                   CMetaString& value);
    bool GetComponentParameter64(CMetaString const& component, CMetaString const& parameter,
                                 int64_t* value, int64_t* defaultValue = nullptr,
                                 int64_t* minimum = nullptr, int64_t* maximum = nullptr);
    // Runs the refreshes that the engine's information events asked for
    // since the last pass; the loop calls it, never a component's thread.
    void RefreshChangedInfo();

    IAssemblyContainer* DecoderContainer() const { return m_Decoder; }
    CMetaString const& HostName() const { return m_HostName; }

    // The four notification counters, consumed one per pass by the loop.
    std::atomic<int32_t> m_PendingPowerOff{0};
    std::atomic<int32_t> m_PendingRestart{0};
    std::atomic<int32_t> m_PendingStatus{0};
    std::atomic<int32_t> m_PendingPorts{0};

    // State of the stream last set (written by the channel handlers).
    int32_t m_LastStatus = kStopped;
    int32_t m_StreamId = -1;
    int32_t m_PlayState = 1;
    int32_t m_UllFlag = 0;
    int32_t m_TalkbackConnected = 0;
    uint8_t m_TalkbackRecord[26] = {};
    bool m_Configured = false;
    bool m_DvbInput = false;
    int32_t m_ProgramPid = 0;
    uint32_t m_StreamInput = 0;
    std::string m_StreamName;
    bool m_SapFlag = false;

    // What the refreshes of the channel information compare with, and the
    // receive counters of the input bitrate (StatusInfo.cpp).
    DecoderInfo m_DecoderInfo;
    ReceiveCounter m_ReceiveCounters[2];  // eth0, eth1
    // Components whose information changed (kInfo* bits), set by the event
    // callback without the command mutex and taken by the loop's next pass.
    enum : uint32_t { kInfoDevice = 1, kInfoMpaDecoder = 2, kInfoAacDecoder = 4 };
    std::atomic<uint32_t> m_ChangedInfo{0};

    // Caches of the output, ancillary and talkback settings (OutputSettings.cpp):
    // the buffer and latency of the last decoder configuration, and the
    // "ClosedCaption" and "TimeCode" values of "Device" last set or read.
    int32_t m_CachedDecoderBuffer = 0;
    int32_t m_CachedEndToEndLatency = 0;
    int32_t m_ClosedCaptionMode = 0;
    int32_t m_TimeCodeMode = 0;
    // Channel information answered to the service.
    channel_info_t m_ChannelInfo{};
    // "cc" and "vitc" of m_ChannelInfo as the two cached modes give them
    // before any ancillary data has been seen.
    void ResetAncillaryTexts();
    IAssemblyContainer* TalkbackContainer() const { return m_Talkback; }

private:
    typedef int32_t (CDecoderHost::*Handler)(int32_t id, uint32_t code, void const* payload,
                                             uint32_t length);
    struct Command
    {
        Handler handler;
        char const* name;
    };

    int32_t IgnoreAcknowledge(int32_t, uint32_t, void const*, uint32_t) { return 0; }
    BVRESULT LoadContainer(IAssemblyContainer** container, IEventSubscription** events,
                           unsigned int* cookie, CMetaString const& path, char const* missing);
    void ReleaseContainer(IAssemblyContainer** container, IEventSubscription** events,
                          unsigned int* cookie, char const* stopBranch);
    void Log(unsigned char level, char const* format, ...) __attribute__((format(printf, 3, 4)));
    bool Connect();
    void Dispatch(int32_t id, uint32_t type, uint8_t const* payload, uint32_t length);
    void RestartOnNewAddress(int32_t id, uint32_t code, uint8_t const* payload, uint32_t length);
    void PollTalkback();
    void SendPending();
    int Send(int32_t id, uint32_t type, void const* payload, uint32_t length);
    bool ReadParameter(CMetaString const& component, CMetaString const& parameter, int* type,
                       void** object, __BVIID__ iid);

    BvHandle* m_Engine = nullptr;
    IAssemblyContainer* m_Decoder = nullptr;
    IAssemblyContainer* m_Scanner = nullptr;
    IAssemblyContainer* m_Talkback = nullptr;
    IEventSubscription* m_DecoderEvents = nullptr;
    IEventSubscription* m_ScannerEvents = nullptr;
    unsigned int m_DecoderCookie = 0;
    unsigned int m_ScannerCookie = 0;
    std::unique_ptr<CMetaMutex> m_CommandMutex;
    CMetaString m_ProgramPath;
    CMetaString m_HostName;
    CMetaString m_DecoderProject, m_ScannerProject, m_TalkbackProject;
    SysMngHandle* m_Connection = nullptr;
    std::vector<uint8_t> m_Reply;
    Command m_Commands[kCommandCount];
    long m_LastTalkbackPoll = -1;
    bool m_PeerClosed = false;
    // Set while the application runs a command for itself: nobody asked,
    // so nothing is answered.
    bool m_Unasked = false;
};
