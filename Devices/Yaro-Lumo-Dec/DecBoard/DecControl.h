#pragma once

// CYaroLumoDecControl: the decoder board as a media sink of the framework
// (member "Device" of the decoder assemblies). One class whose code is split
// by concern:
//   DecControl.cpp     construction, interfaces, state and LEDs
//   DecLifeCycle.cpp   Initialize ... UnInitialize, start and stop, threads
//   DecSetup.cpp       interrupt semaphores, DMA channel bindings, in-flight lists
//   DecVideoOut.cpp    video outputs, frame buffers, ancillary insertion
//   DecAudioOut.cpp    audio outputs
//   DecLatency.cpp     latency targets, genlock, real latency, clock information
//   DecDecoder.cpp     decoder start and stop, codec check, decoder and event threads
//   DecMedia.cpp       the input pins: video, audio, ancillary data
//   DecAudioIn.cpp     audio formats of the input, AC-3 bursts
//   DecStreamTime.cpp  latency from the stream's time code, measured frame rate
//   DecDma.cpp         DMA transfers, the DMA thread and its watchdog
//   DecSplash.cpp      splash screen and no-stream banner pictures

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BaseComponentImpl.h"
#include "DecParameters.h"
#include "ListTemplate.h"
#include "MLImgTools.h"
#include "bv/IQueryInterfaceProvider.h"

struct _DMA_BUFFER_DESC;
struct _STREAM_TIMECODE;
struct tm;
struct _HEVC_DECDRV_STATISTISC;
class CMetaMutex;
class CMetaSemaphore;
class CMetaThread;
class CStreamPacketAllocator;
class IStreamPacket;
class IStreamPacketAllocator;

class CYaroLumoDecControl : public IBaseComponentImpl, public IQueryInterfaceProvider
{
public:
    enum State : unsigned int { kStopping = 0, kStopped = 1, kDecoding = 2, kError = 3, kStarted = 4 };

    // Folder below the root prefix that "Dump File Name" names a file in.
    static constexpr char const* kDumpFolder = "/tmp/bitstream-dumps";

    CYaroLumoDecControl();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override { return IBaseParameterImpl::AddRef(); }
    unsigned int Release() override { return IBaseParameterImpl::Release(); }
    BVRESULT QueryPinInterface(int id, void** out) override;

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT ReInitialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

    // Operations the decoder control, data path and splash screen share.
    unsigned int GetState() const { return m_State.load(); }
    void SetState(unsigned int state);
    void SetErrorLed(bool on);
    void SetErrorLedBlinking(bool on);
    void SetDecodeLed(bool running, bool stream);
    void SetHdLed(bool on);

    // Latency and clock (called per packet by the data path).
    BVRESULT CalcRealLatency(unsigned int formatId, unsigned int pts, unsigned int dts,
                             bool* restart);
    BVRESULT SendClockInfo(long long currentUs, unsigned long long targetUs);
    // 1 when "Dec: Bitrate" took a new value, else 0.
    BVRESULT SetBitrateInfo(unsigned int bitrate);
    // The VCXO correction carried by a packet on pin 30.
    void ApplyClockCorrection(IStreamPacket* packet);

    // The target that "Latency (ms)" and the modes give, in 90 kHz ticks.
    static unsigned int LatencyTarget(long long milliseconds, bool ull, bool tuning);
    // A dump name as a path inside the dump folder, or empty when the name
    // is no plain file name.
    static std::string DumpPath(CMetaString const& name);
    // Makes the dump folder when needed; false unless it is a folder of this
    // user that nobody else may write to.
    static bool DumpFolderReady();

    CDecParameters& Parameters() { return m_Params; }
    void const* Board() const { return m_hBoard; }

protected:
    ~CYaroLumoDecControl() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

    // Life cycle
    BVRESULT BoardOpen();
    void BoardClose();
    BVRESULT OutputInit();
    BVRESULT StartDecoding();
    BVRESULT StopDecoding();
    BVRESULT RestartDecoding();
    // The decoder side down, in the order both a stop and a restart take.
    void StopDecoderSide(bool reconfigureFrameBuffers);
    BVRESULT ResetAudioPaths();
    BVRESULT DecodingThreadsStart();
    BVRESULT DecodingThreadsStop();
    BVRESULT EventThreadStart();
    void EventThreadStop();
    void CreateCounters();
    void CreateCounter(unsigned char& id, char const* suffix, long long min, long long max);

    // Set-up of interrupts and DMA
    BVRESULT SetupInterruptSemaphores();
    BVRESULT ReleaseInterruptSemaphores();
    BVRESULT DmaInit();
    BVRESULT DmaDeinit();
    void ClearVideoInFlight();
    void ClearAudioInFlight(unsigned int track);
    void ClearAncInFlight();

    // Outputs
    BVRESULT BaseParametersUpdate();
    // With followInput the output formats are taken while decoding too (the
    // outputs following the input in ultra-low-latency mode, a relock).
    BVRESULT VideoOutputUpdate(bool force, bool followInput = false);
    // The HD and SD output formats that show a decoded input unconverted,
    // or the nearest of its frame rate.
    struct OutputFormats
    {
        unsigned int hd, sd;
    };
    static OutputFormats OutputFormatsForInput(unsigned int width, unsigned int height, bool interlaced,
                                               uint32_t duration90);
    BVRESULT AudioInit();
    BVRESULT AudioOutputUpdate(bool force);
    BVRESULT AncillaryUpdate(bool force, unsigned int timeCode, unsigned int caption,
                             unsigned int afd, int vitcLine, int ceaLine, int afdLine,
                             unsigned int afdValue, bool hdSdiOn, bool sdSdiOn,
                             unsigned int hdFormat, unsigned int sdFormat);
    BVRESULT FBreconfigure(bool withScaler, bool fromOutputFormats);
    void SwitchUltraLowLatency(bool on);
    void ApplyGenlock();
    void SetClockAllocator(IStreamPacketAllocator* allocator);

    // Splash screen and banner (callers hold m_pSplashMutex, and
    // m_pBannerMutex for the banner).
    virtual BVRESULT SplashScreenUpdate(CMetaString const& value);
    virtual BVRESULT NoStreamBannerUpdate(CMetaString const& value);
    virtual bool SplashDrawn(unsigned int port) const;
    virtual void DrawSplash(unsigned int port, unsigned int outputMode);
    void ShowBannerInCurrentSlots();
    virtual void ShowSplashScreen(bool show);
    virtual void FreeBanner();
    void ClearSplash();
    // The banner over the top of a picture slot, half height when
    // interlaced; cut to the lines the slot holds.
    BVRESULT ShowNoStreamBanner(unsigned int port, unsigned int outputMode, unsigned int slot,
                                bool interlaced);
    // Writes width x height pixels; an image is scaled to width x
    // scaledHeight (height when 0) and its first lines written.
    BVRESULT RewriteFrameBuffer(unsigned int port, unsigned int slot, unsigned int kind,
                                void const* source, unsigned int width, unsigned int height,
                                unsigned int scaledHeight = 0);
    // A JPEG file decoded, or null (the failure logged).
    ML_IMAGE* LoadImageFromFile(char const* path);

    // Decoder control and worker threads
    BVRESULT DecoderStart();
    BVRESULT DecoderStop();
    BVRESULT UploadFirmware();
    // The codec check of a video packet: false when it is not to be sent.
    bool CodecCheck(unsigned int format);
    void SetDiscardVideo(bool on);
    void PostNotification(unsigned int id, unsigned int code);
    void PostInfoChangedEvent(unsigned int id);
    // Both give the picture's time stamp (0 when none).
    uint32_t OnPictureEvent();
    uint32_t OnFormatEvent(bool h264);
    // 1 when "Dec: Latency Info (ms)" changed.
    bool UpdateLatencyInfo();
    int MeasureLatency();
    void TuneLatency(int measured);
    void UpdateFrameRate(uint32_t pts90);
    // Milliseconds of a time code's frame count at the frame-rate index, or
    // -1; the latency from a time code to now, its board clock stcNow, or -1.
    static int TimecodeFrameMs(unsigned int rateIndex, uint8_t frames);
    static int LatencyFromTimecode(_STREAM_TIMECODE const& timecode, int frameMs, unsigned int stcNow,
                                   tm const& now, long nowUs);
    bool PublishStreamInfo(_HEVC_DECDRV_STATISTISC const* statistics);
    static unsigned int FrameRateIndexFromDuration(uint32_t duration90);
    // One pass of the decoder thread's watchdog; true when a restart is due.
    bool DecoderWatchdog();
    void SilenceCheck();
    void AncillaryTimeout();
    void OnGenlockEvent();
    void Relock();
    // Reads the HEVC core's status register and logs it with text (state,
    // error bit, parser).
    struct HevcStatus
    {
        unsigned int error, state, parser;
    };
    HevcStatus TraceHevcStatus(char const* text);
    // Asked by a watchdog: the event thread stops and starts decoding.
    void RequestRestart();
    void CarryOutRestart();

    // Media input pins and DMA
    BVRESULT ReceiveVideo(int pin, IStreamPacket* packet);
    BVRESULT ReceiveAudio(unsigned int track, IStreamPacket* packet);
    BVRESULT ReceiveAncillary(int pin, IStreamPacket* packet);
    // 0 sent, 1 failed; the packet is kept in flight only on success.
    BVRESULT SendVideo(IStreamPacket* packet, _DMA_BUFFER_DESC const* buffer, uint32_t length,
                       int64_t pts90, int64_t dts90, bool h264, bool endOfStream, bool zeroCopy);
    BVRESULT VideoDmaSendMemcpy(uint8_t const* data, uint32_t length, int64_t pts90, int64_t dts90,
                                bool h264, bool endOfStream);
    BVRESULT SendAudio(IStreamPacket* packet, _DMA_BUFFER_DESC const* buffer, uint32_t length,
                       int64_t pts90, uint32_t headerCount, uint32_t track, bool zeroCopy);
    BVRESULT AudioDmaSendMemcpy(uint8_t const* data, uint32_t length, int64_t pts90, uint32_t samples,
                                uint32_t track);
    BVRESULT AudioDmaSendAC3(uint8_t const* data, uint32_t length, int64_t pts90, uint32_t track);
    BVRESULT CheckAndReconfigureAudioParams(uint32_t kind, uint32_t sampleRate, uint32_t channels,
                                            uint32_t bitrate, uint32_t track);
    void ResetAudioTrack(uint32_t track);
    // A free packet of one of the allocators with its DMA buffer; BV_FAIL
    // (logged) when none is free or it has no buffer.
    struct DmaPacket
    {
        IStreamPacket* packet = nullptr;
        unsigned char* data = nullptr;
        unsigned int size = 0;
        _DMA_BUFFER_DESC const* buffer = nullptr;
    };
    BVRESULT TakeDmaPacket(unsigned int allocator, DmaPacket* taken);
    void UpdateBitrate(int64_t pts90, uint32_t length);
    void UpdateInUse(DecParam which, unsigned int allocator);
    // Appends the packet, AddRef'd, before start() runs and takes it out
    // again when the start fails, so that a completion never finds the list
    // without its packet.
    BVRESULT StartInFlight(CListTemplate<IStreamPacket*>& list, unsigned int lock,
                           IStreamPacket* packet, bool addRef, std::function<int()> const& start);
    void DmaCompleted(unsigned int slot);
    static unsigned int DecoderThreadEntry(void* self);
    static unsigned int DmaThreadEntry(void* self);
    static unsigned int EventThreadEntry(void* self);
    virtual unsigned int DecoderThreadRoutine();
    virtual unsigned int DmaThreadRoutine();
    virtual unsigned int EventThreadRoutine();

    CDecParameters m_Params;
    void* m_hBoard = nullptr;
    unsigned int m_BoardIndex = 0;
    std::atomic<unsigned int> m_State{kStopping};

    // Applied copies
    bool m_b422Applied = false;
    bool m_bGenlockApplied = false;
    bool m_bLatencyTuning = false;
    bool m_bUllApplied = false;
    struct UllSaved
    {
        long long hdScaler = 0, sdScaler = 0, caption = 0, genlock = 0, dropCorrupted = 0;
    } m_UllSaved;
    unsigned int m_HdFormatApplied = 5;
    unsigned int m_SdFormatApplied = 0;
    unsigned int m_HdScalerApplied = 0, m_SdScalerApplied = 0;
    unsigned int m_HdAspectApplied = 1, m_SdAspectApplied = 1;
    bool m_bSdRepeatsHdApplied = false, m_bHdSdiApplied = false, m_bSdSdiApplied = false;
    bool m_bHdmiApplied = false, m_bCvbsApplied = false;
    unsigned int m_TimeCodeApplied = 0, m_CaptionApplied = 0, m_AfdApplied = 0;
    int m_VitcLineApplied = -1, m_CeaLineApplied = -1, m_AfdLineApplied = -1;
    unsigned int m_AfdValueApplied = 8;
    std::atomic<bool> m_bAncFromRdd11Disabled{true}, m_bAncFromVideoEsDisabled{true};
    CMetaString m_SplashText, m_BannerText;
    // The splash: none, a colour {Y, U, Y, V} or an image; the banner image.
    struct ImageFree
    {
        void operator()(ML_IMAGE* image) const;
    };
    using ImageHolder = std::unique_ptr<ML_IMAGE, ImageFree>;
    enum SplashKind : unsigned int { kSplashNone = 0, kSplashColour = 1, kSplashImage = 2 };
    unsigned int m_SplashKind = kSplashNone;
    unsigned char m_SplashColour[4] = {};
    ImageHolder m_pSplashImage, m_pBannerImage;
    bool m_bHdSplashDrawn = false, m_bSdSplashDrawn = false;
    std::atomic<bool> m_bSplashShown{false};
    struct AudioApplied
    {
        long long pairs[4] = {-1, -1, -1, -1};
        long long aesMode = 0, aes1 = -1, aes2 = -1, analog = -1;
        long long balancedMode = 0, balanced = 0, unbalanced = 0;
    } m_Audio;
    std::atomic<unsigned int> m_AudioKind{0};

    // Latency
    std::atomic<unsigned int> m_LatencyTarget{45000};
    std::atomic<unsigned int> m_LatencyApplied{45000};
    std::atomic<unsigned int> m_LastLatencyAdjust{0};
    unsigned int m_InitialPts = 0, m_InitialStc = 0;
    struct TsStc
    {
        unsigned int ts, stc;
    } m_TsStcRing[128] = {};
    unsigned int m_TsStcRingPos = 0;
    unsigned int m_LastVideoTs = 0, m_LastVideoStc = 0;
    unsigned int m_LatencyJitterCount = 0;
    std::atomic<unsigned int> m_DecodedCount{0};
    unsigned int m_FrameRateIndex = 0;

    // Clock-control peer
    IStreamPacketAllocator* m_pClockAllocator = nullptr;
    bool m_bClockAllocatorHeld = false;

    // LEDs and telemetry
    std::atomic<bool> m_bErrorLedBlinking{false};
    unsigned char m_LatencyCounter = 0, m_AvDiffCounter = 0, m_UllSliceCounter = 0;

    // Threads, their semaphores and the locks
    std::atomic<bool> m_bStopDecodingThreads{false}, m_bStopEventThread{false};
    std::unique_ptr<CMetaThread> m_pDecoderThread, m_pDmaThread, m_pEventThread;
    std::unique_ptr<CMetaSemaphore> m_pDecoderSemaphore, m_pDmaSemaphore, m_pEventSemaphore,
        m_pDdrSemaphore;
    std::unique_ptr<CMetaMutex> m_pControlMutex, m_pAncMutex, m_pSplashMutex, m_pBannerMutex;
    std::atomic<bool> m_bDecoderStopFailed{false};

    // Decoder control, shared between the producers and the threads.
    std::atomic<bool> m_bDiscardVideo{false};
    std::atomic<bool> m_bCorruptedPending{false}, m_bCorruptedResumed{false};
    std::atomic<bool> m_bHevcErrorRestart{false};
    std::atomic<unsigned int> m_NoEventMs{0};
    unsigned int m_NoStreamSince = 0;
    bool m_bNoStreamShown = false;
    bool m_bFrameRateFromDriver = false;
    uint32_t m_FrameCount = 0, m_FrameFirstCount = 0, m_FrameStartPts = 0, m_FrameMarkPts = 0;
    unsigned int m_InputWidth = 0, m_InputHeight = 0, m_InputChroma = 0;
    unsigned int m_InputLumaDepth = 0, m_InputChromaDepth = 0;
    bool m_bInputInterlaced = false;

    // Audio configuration: per track rate and channel count, the shared kind.
    std::atomic<unsigned int> m_AudioRate[2] = {}, m_AudioChannels[2] = {};
    std::atomic<unsigned int> m_LastAncTime{0};

    // DMA watchdog: video, audio #1, audio #2, ancillary.
    std::atomic<unsigned int> m_DmaTimeouts[4] = {};
    std::atomic<unsigned int> m_VideoDmaStarted{0}, m_VideoDmaFinished{0};

    // Bitrate window, 90 kHz marks.
    uint32_t m_BitrateBytes = 0, m_BitrateFirstBytes = 0;
    int64_t m_BitrateStartPts = 0, m_BitrateMarkPts = 0;

    // Allocators: memory-to-memory DMA, then 110, 111, 120, 121, 140.
    enum AllocatorIndex { kAllocDdr, kAllocHevc, kAllocH264, kAllocAudio1, kAllocAudio2, kAllocAnc, kAllocCount };
    CStreamPacketAllocator* m_Allocators[kAllocCount] = {};

    // Packets handed to a DMA engine, each list under its process-wide lock.
    CListTemplate<IStreamPacket*> m_VideoInFlight{32};
    CListTemplate<IStreamPacket*> m_AudioInFlight[2]{CListTemplate<IStreamPacket*>(32),
                                                     CListTemplate<IStreamPacket*>(32)};
    CListTemplate<IStreamPacket*> m_AncInFlight{32};

    void TraceInfo(char const* function, char const* message) const;
};

// The process-wide locks of the in-flight lists: audio #1, audio #2, video,
// ancillary.
CMetaMutex& DecInFlightLock(unsigned int which);
enum : unsigned int { kLockAudio1, kLockAudio2, kLockVideo, kLockAnc };
// The DMA buffer record a packet attribute names, or null.
_DMA_BUFFER_DESC const* DecDmaBuffer(IStreamPacket* packet, unsigned int attribute);
