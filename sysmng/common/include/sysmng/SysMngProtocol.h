#pragma once

// The management protocol between sysmngd and its peers (DecoderHost, the
// lighttpd module, sysmngctl): a 13-byte header with a zero-sum checksum,
// then the payload, over three local stream sockets. Every multi-byte value
// is little-endian.

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct SysMngHeader {
    uint32_t type;     // command code or private code
    uint32_t size;     // 13 + payload length
    int32_t id;        // client slot, or -1
    uint8_t checksum;  // makes the 8-bit sum of the whole message 0
} SysMngHeader;
#pragma pack(pop)

enum {
    SYSMNG_HEADER_SIZE = 13,

    SYSMNG_SOCKET_DECODER = 0,
    SYSMNG_SOCKET_WEB_PLUGIN = 1,
    SYSMNG_SOCKET_CMD_CLIENT = 2,
    SYSMNG_SOCKET_KINDS = 3,

    SYSMNG_OK = 0,
    SYSMNG_ERROR = -1,
    SYSMNG_TIMEOUT = -2,
    SYSMNG_BUFFER_TOO_SMALL = -3,
};

// The largest message the service reads. Far above every record it can be
// sent (the largest is under 10 kB) and above any list the decoder
// application answers, so a peer cannot make the service allocate
// whatever a header announces.
#define SYSMNG_MAX_MESSAGE_SIZE (256u * 1024u)

// The largest payload the decoder application takes: the size of its
// receive buffer. It can only drop a larger message unanswered, so the
// service relays no larger request to it.
#define SYSMNG_DECODER_MAX_PAYLOAD 16384u

// The fixed path of a socket kind, before the root prefix; null for an
// unknown kind.
const char* SysMngSocketPath(uint32_t kind);

typedef struct SysMngHandle SysMngHandle;

SysMngHandle* SysMngConnect(uint32_t kind);
int SysMngDisconnect(SysMngHandle* handle);
int SysMngClearQueue(SysMngHandle* handle);
int SysMngWaitMsg(SysMngHandle* handle, const struct timeval* timeout);
int SysMngReceiveMsg(SysMngHandle* handle, int32_t* id, uint32_t* type, void* buffer,
                     uint32_t* length);
int SysMngSendMsg(SysMngHandle* handle, int32_t id, uint32_t type, const void* payload,
                  uint32_t length);
int SysMngChecksumGenerate(SysMngHeader* header, const void* payload);
int SysMngChecksumVerify(const SysMngHeader* header, const void* payload);

// The user the client expects to own the service's socket. By default the
// client's own effective user or root; setting a user accepts that user
// alone. Returns the previous setting's user, or -1 for the default.
long SysMngSetServiceUser(long uid);

#ifdef __cplusplus
}  // extern "C"
#endif
