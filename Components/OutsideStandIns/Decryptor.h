#pragma once

#include <atomic>

#include "BaseComponentImpl.h"
#include "BvParameters.h"

// "Decryptor" stand-in: the transport stream of the input on pin 10 goes on
// unchanged to output pin 10 while "Mode" is 0. It has no cipher: while
// "Mode" is 1 every packet with data is dropped (packets that only carry
// flags still pass), and the first drop after each switch to 1 is traced,
// so that a stream that stops here is explained. The key is kept for
// reading back only and never stored into a project file.
//
// Threads: OnReceive runs on the producer's thread under the base's receive
// lock; "Mode" is read there as written by any thread.
class CDecryptor : public IBaseComponentImpl
{
public:
    static constexpr int kInputPin = 10;
    static constexpr int kOutputPin = 10;

    CDecryptor();

    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

protected:
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    BV_INT m_Mode{nullptr, "Mode", 0, 0, 0, 1, 1};
    BV_INT m_Cipher{nullptr, "Cipher", 0, 0, 0, 2, 1};
    BV_INT m_StbMode{nullptr, "STB Mode", 0, 0, 0, 1, 1};
    BV_TEXT m_AesKey{nullptr, "AES Key", 0, 0, 1, 0, ""};

    // Cleared while "Mode" is 0, so each switch-on is reported once.
    std::atomic<bool> m_DropReported{false};
};
