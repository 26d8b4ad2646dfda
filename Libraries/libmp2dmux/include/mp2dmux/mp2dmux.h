/* The demux library: a transport stream demultiplexer with a plain C
 * interface. The host lends input buffers (queued without copying, handed
 * back when consumed) and output buffers (requested one at a time, filled with
 * PES payload, delivered with time stamps); everything the library has to say
 * goes through the two callbacks given at creation.
 *
 * Records hold 32-bit words and pointers only (64-bit values are split into a
 * low and a high word), so that a 64-bit host and the 32-bit target lay them
 * out alike. */
#ifndef MP2DMUX_MP2DMUX_H
#define MP2DMUX_MP2DMUX_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* MP2DMUX_HANDLE;

enum {
    MP2DMUX_INPUT_MODE_STREAM = 0,
    MP2DMUX_INPUT_MODE_FILE = 1
};

enum {
    MP2DMUX_OUTPUT_MODE_BY_PES_PACKET = 0,
    MP2DMUX_OUTPUT_MODE_BY_ACCESS_UNIT = 1,
    MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK = 2
};

enum {
    MP2DMUX_CONTAINER_MPEG2_TS = 0
};

enum {
    MP2DMUX_CATEGORY_UNKNOWN = -1,
    MP2DMUX_CATEGORY_DATA = 0,
    MP2DMUX_CATEGORY_VIDEO = 1,
    MP2DMUX_CATEGORY_AUDIO = 2
};

enum {
    MP2DMUX_FORMAT_UNKNOWN = -1,
    MP2DMUX_FORMAT_MPEG1_VIDEO = 0,
    MP2DMUX_FORMAT_MPEG2_VIDEO = 1,
    MP2DMUX_FORMAT_H264 = 2,
    MP2DMUX_FORMAT_SVC = 3,
    MP2DMUX_FORMAT_MVC = 4,
    MP2DMUX_FORMAT_HEVC = 5,
    MP2DMUX_FORMAT_MPEG1_AUDIO = 6,
    MP2DMUX_FORMAT_MPEG2_AUDIO = 7,
    MP2DMUX_FORMAT_AAC_ADTS = 8,
    MP2DMUX_FORMAT_AAC_LATM = 9,
    MP2DMUX_FORMAT_AC3 = 10,
    MP2DMUX_FORMAT_EAC3 = 11,
    MP2DMUX_FORMAT_DTS = 12,
    MP2DMUX_FORMAT_SMPTE302M = 13,
    MP2DMUX_FORMAT_PCM = 14,
    MP2DMUX_FORMAT_HDMV_LPCM = 15,
    MP2DMUX_FORMAT_RDD11 = 16,
    MP2DMUX_FORMAT_KLV = 17,
    MP2DMUX_FORMAT_KLV_SYNC = 18,
    MP2DMUX_FORMAT_PRIVATE = 19
};

enum {
    MP2DMUX_EVENT_RELEASE_INPUT = 0,
    MP2DMUX_EVENT_PSI_CHANGED = 1,
    MP2DMUX_EVENT_STREAM_REMOVED = 2,
    MP2DMUX_EVENT_REQUEST_BUFFER = 3,
    MP2DMUX_EVENT_RELEASE_BUFFER = 4,
    MP2DMUX_EVENT_DELIVER = 5,
    MP2DMUX_EVENT_PCR = 6
};

/* Log levels of the library's messages. */
enum {
    MP2DMUX_LOG_FATAL = 0,
    MP2DMUX_LOG_ERROR = 1,
    MP2DMUX_LOG_WARNING = 2,
    MP2DMUX_LOG_INFO = 3,
    MP2DMUX_LOG_DEBUG = 4
};

typedef void (*MP2DMUX_LOG_CALLBACK)(void* user, int32_t level, int32_t line, const char* file,
                                     const char* function, const char* text);
/* record points at one of the MP2DMUX_EVENT_*_PARAMS records below. */
typedef int32_t (*MP2DMUX_EVENT_CALLBACK)(int32_t event, void* record);

typedef struct {
    int32_t inputMode;
    int32_t outputMode;
    void* user;
    MP2DMUX_LOG_CALLBACK logCallback;
    MP2DMUX_EVENT_CALLBACK eventCallback;
    int32_t maxPrograms;           /* below 1: 16 */
    int32_t maxStreamsPerProgram;  /* below 1: 16 */
    uint8_t reportUnknownStreams;
} MP2DMUX_OPTIONS;

typedef struct {
    void* hostContext;
    uint8_t* data;
    uint32_t size;
    uint32_t length;
} MP2DMUX_BUFFER_PARAMS;

typedef struct {
    void* hostContext;
    int32_t streamId; /* the elementary PID */
} __MP2DMUX_STREAM_PARAMS;

typedef struct {
    int32_t containerType; /* -1 until detected */
    int32_t packetSize;    /* 188, 192 or 204; 0 until detected */
    int32_t programCount;
} MP2DMUX_CONTAINER_INFO;

#define MP2DMUX_NAME_SIZE 256

typedef struct {
    int32_t programNumber;
    int32_t pmtPid;
    int32_t pcrPid; /* all ones when unknown */
    int32_t streamCount;
    char providerName[MP2DMUX_NAME_SIZE];
    char serviceName[MP2DMUX_NAME_SIZE];
} MP2DMUX_PROGRAM_INFO;

typedef struct {
    int32_t category;
    int32_t format;
    int32_t pid;
    int32_t streamType;
    char language[4]; /* audio streams only */
} MP2DMUX_STREAM_INFO;

/* Event records; the library writes the user value before each call. */
typedef struct {
    void* user;
    MP2DMUX_BUFFER_PARAMS buffer;
} MP2DMUX_EVENT_RELEASE_INPUT_PARAMS;

typedef struct {
    void* user;
} MP2DMUX_EVENT_PSI_CHANGED_PARAMS;

typedef struct {
    void* user;
    int32_t programIndex; /* all ones when the PID is not in the tables */
    int32_t streamIndex;
    __MP2DMUX_STREAM_PARAMS stream;
} MP2DMUX_EVENT_STREAM_REMOVED_PARAMS;

/* Request (the host fills buffer) and release of an output buffer. */
typedef struct {
    void* user;
    MP2DMUX_BUFFER_PARAMS buffer;
    __MP2DMUX_STREAM_PARAMS stream;
} MP2DMUX_EVENT_BUFFER_PARAMS;

/* Time stamps in 27 MHz ticks, all ones when absent. */
typedef struct {
    void* user;
    uint32_t ptsLow;
    uint32_t ptsHigh;
    uint32_t dtsLow;
    uint32_t dtsHigh;
    uint8_t unitStart;
    uint8_t discontinuity;
    MP2DMUX_BUFFER_PARAMS buffer; /* length = bytes filled */
    __MP2DMUX_STREAM_PARAMS stream;
} MP2DMUX_EVENT_DELIVER_PARAMS;

typedef struct {
    void* user;
    uint32_t pcrLow;
    uint32_t pcrHigh;
} MP2DMUX_EVENT_PCR_PARAMS;

MP2DMUX_HANDLE mp2dmuxCreate(const MP2DMUX_OPTIONS* options);
void mp2dmuxDelete(MP2DMUX_HANDLE handle);
int32_t mp2dmuxGetContainerInfo(MP2DMUX_HANDLE handle, MP2DMUX_CONTAINER_INFO* info);
int32_t mp2dmuxGetProgramInfo(MP2DMUX_HANDLE handle, int32_t program, MP2DMUX_PROGRAM_INFO* info);
int32_t mp2dmuxGetStreamInfo(MP2DMUX_HANDLE handle, int32_t program, int32_t stream,
                             MP2DMUX_STREAM_INFO* info);
int32_t mp2dmuxAddStream(MP2DMUX_HANDLE handle, const __MP2DMUX_STREAM_PARAMS* stream);
int32_t mp2dmuxRemoveStream(MP2DMUX_HANDLE handle, const __MP2DMUX_STREAM_PARAMS* stream);
int32_t mp2dmuxPush(MP2DMUX_HANDLE handle);
int32_t mp2dmuxAddChunk(MP2DMUX_HANDLE handle, const MP2DMUX_BUFFER_PARAMS* buffer);
int32_t mp2dmuxOpenFile(MP2DMUX_HANDLE handle, const wchar_t* fileName);
int32_t mp2dmuxOpenFileMB(MP2DMUX_HANDLE handle, const char* fileName);

#ifdef __cplusplus
}
#endif

#endif /* MP2DMUX_MP2DMUX_H */
