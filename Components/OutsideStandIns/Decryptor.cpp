// "Decryptor" stand-in: pass-through while off, drop while on.

#include "Decryptor.h"

#include "bv/IStreamPacket.h"

namespace {

constexpr int kTraceWarning = 3;

} // namespace

CDecryptor::CDecryptor()
{
    for (IxParameter* parameter : {static_cast<IxParameter*>(&m_Mode),
                                   static_cast<IxParameter*>(&m_Cipher),
                                   static_cast<IxParameter*>(&m_StbMode),
                                   static_cast<IxParameter*>(&m_AesKey)})
        AddParameter(parameter);
    m_AesKey.put_AccessFlags(BV_ACCESS_NOT_STORED);
}

BVRESULT CDecryptor::QueryOutputFormat(__BV_CONNECTION*, IStreamPacket** format)
{
    return QueryOutputFormatUpstream(kInputPin, format);
}

BVRESULT CDecryptor::OnReceive(int pin, IStreamPacket* packet)
{
    if (pin != kInputPin || !packet)
        return BV_OK;
    unsigned int length = 0;
    packet->getActualDataLength(&length);
    bool const on = m_Mode.getValue() != 0;
    if (!on)
        m_DropReported = false;
    // Packets without data (end of stream, flushes) carry nothing to
    // decrypt, and the consumers wait for them.
    if (!on || length == 0) {
        Deliver(kOutputPin, packet);
        return BV_OK;
    }
    if (!m_DropReported.exchange(true))
        TraceLine(kTraceWarning, __LINE__, __func__,
                  "Decryption is not available: the stream is dropped while Mode is on");
    return BV_OK;
}
