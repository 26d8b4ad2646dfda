// Splash screen and no-stream banner: colours and JPEG pictures converted
// into the frame buffers' pixel format and sent into the FPGA's DDR memory
// through the DDR DMA channel.
#include "DecControl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "yarolumo_ioctl.h"

namespace {

constexpr unsigned int kPortHd = 1;
constexpr unsigned int kPortSd = 0;
// Passed as the frame-buffer slot for the splash, unlike ShowNoStreamBanner, which passes the slot
// it is given.
constexpr unsigned int kStillSlot = static_cast<unsigned int>(-1);
// waitSem must return this value for a DDR transfer to count as done. It is the line number bound
// to m_pDdrSemaphore in SetupInterruptSemaphores.
constexpr unsigned int kDdrSlot = 9;
constexpr unsigned int kDdrWaitMs = 1000;
constexpr unsigned int kDirectionToFpga = 1;
constexpr size_t kTextLimit = 4096;
// Bytes of one picture slot of the HD and the SD frame buffer.
constexpr unsigned int kHdSlotBytes = 0x1A00000;
constexpr unsigned int kSdSlotBytes = 0x140000;

// The value's text cut to what the messages show.
std::string shownText(CMetaString const& value)
{
    // A null text becomes empty. Text of 4096 characters or more is cut to its first 4095, so a
    // 5000-character path is traced as 4095 characters.
    char const* text = value.charArray();
    std::string shown = text ? text : "";
    if (shown.size() >= kTextLimit)
        shown.resize(kTextLimit - 1);
    return shown;
}

// Frame-buffer pixels: a pair Y0 U Y1 V becomes {Y0 << 4 as 16 bits little
// endian, U, Y1 << 4 likewise, V}.
void convertPairs(unsigned char const* source, size_t pairs, unsigned char* out)
{
    // Each pair takes 4 source bytes and gives 6 output bytes. Luma 0xAB becomes the bytes 0xB0,
    // 0x0A, which is 0x0AB0 little endian, and chroma passes unchanged. The 6-per-2-pixels ratio
    // is why the frame-buffer sizes below use 3 bytes per pixel.
    for (size_t i = 0; i < pairs; ++i, source += 4, out += 6) {
        out[0] = static_cast<unsigned char>(source[0] << 4);
        out[1] = static_cast<unsigned char>(source[0] >> 4);
        out[2] = source[1];
        out[3] = static_cast<unsigned char>(source[2] << 4);
        out[4] = static_cast<unsigned char>(source[2] >> 4);
        out[5] = source[3];
    }
}

// Deleter that hands a packet back with Release, so a packet taken from the allocator goes back on
// every exit path.
struct ReleasePacket
{
    void operator()(IStreamPacket* packet) const { packet->Release(); }
};

} // namespace

// Frees the library-held image data first, then the calloc'd struct that LoadImageFromFile
// returned.
void CYaroLumoDecControl::ImageFree::operator()(ML_IMAGE* image) const
{
    ML_ImgTools_FreeImage(image);
    std::free(image);
}

void CYaroLumoDecControl::ClearSplash()
{
    m_pSplashImage.reset();
    m_SplashKind = kSplashNone;
    m_SplashText = CMetaString();
}

void CYaroLumoDecControl::FreeBanner()
{
    m_pBannerImage.reset();
}

ML_IMAGE* CYaroLumoDecControl::LoadImageFromFile(char const* path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen64(path, "rb"), fclose);
    if (!file) {
        TraceLine(4, __LINE__, __func__, "Could not open \"%s\"", path);
        return nullptr;
    }
    // A failed seek or ftello leaves size at -1 or negative, which the check below rejects along
    // with files of 3 bytes or fewer.
    long size = -1;
    if (fseeko64(file.get(), 0, SEEK_END) == 0)
        size = static_cast<long>(ftello64(file.get()));
    if (size <= 3) {
        TraceLine(4, __LINE__, __func__, "Wrong file size (%ld)", size);
        return nullptr;
    }
    std::unique_ptr<unsigned char, void (*)(void*)> bytes(
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size))), std::free);
    if (!bytes) {
        TraceLine(4, __LINE__, __func__, "Could not allocate buffer (%ld bytes)", size);
        return nullptr;
    }
    // Goes back to the start after the seek to the end that measured the size.
    rewind(file.get());
    size_t const read = fread(bytes.get(), 1, static_cast<size_t>(size), file.get());
    // The file is closed as soon as its bytes are in memory.
    file.reset();
    // Rejected if the read is short or the first two bytes are not the JPEG start-of-image marker.
    if (read != static_cast<size_t>(size) || bytes.get()[0] != 0xFF || bytes.get()[1] != 0xD8) {
        TraceLine(4, __LINE__, __func__, "%s", "Unknown file type");
        return nullptr;
    }
    auto* image = static_cast<ML_IMAGE*>(std::calloc(1, sizeof(ML_IMAGE)));
    if (!image) {
        TraceLine(4, __LINE__, __func__, "%s", "Could not allocate image desc struct");
        return nullptr;
    }
    // On decode failure only the struct is freed here. On success the caller owns the image and
    // frees it through ImageFree.
    if (ML_ImgTools_DecodeJPEG(bytes.get(), static_cast<uint32_t>(size), image) != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "ML_ImgTools_DecodeJPEG() error");
        std::free(image);
        return nullptr;
    }
    return image;
}

BVRESULT CYaroLumoDecControl::SplashScreenUpdate(CMetaString const& value)
{
    std::string const text = shownText(value);
    TraceLine(2, __LINE__, __func__, "New splash screen value: \"%s\"", text.c_str());
    // ClearSplash empties m_SplashText, so the new value must be stored after it.
    ClearSplash();
    m_SplashText = value;
    // A leading '@' selects a solid colour written as hex RGB. Any other text, the empty one
    // included, is tried as a JPEG path.
    if (text[0] == '@') {
        long const rgb = std::strtol(text.c_str() + 1, nullptr, 16);
        int const r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        // Integer colour conversion in thousandths. @FFFFFF gives Y 255, U 128000/1000 = 128 and V
        // 128. @FF0000 gives Y 76, U 90 and V 284, which the next line clamps to 255.
        int const y = (299 * r + 587 * g + 114 * b) / 1000;
        int const u = (128000 - 147 * r - 289 * g + 436 * b) / 1000;
        int v = (128000 + 615 * r - 515 * g - 100 * b) / 1000;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        // Both pixels of the pair take the same Y, so repeating this 4-byte pattern fills a frame
        // with one colour.
        unsigned char const pattern[4] = {static_cast<unsigned char>(y), static_cast<unsigned char>(u),
                                          static_cast<unsigned char>(y), static_cast<unsigned char>(v)};
        std::memcpy(m_SplashColour, pattern, sizeof(pattern));
        m_SplashKind = kSplashColour;
        TraceLine(2, __LINE__, __func__, "Color splash screen: R=%d, G=%d, B=%d (Y=%u, U=%u, V=%u)", r,
                  g, b, unsigned(y), unsigned(u), unsigned(v));
        return BV_OK;
    }
    // On failure the splash stays cleared with kind kSplashNone, so DrawSplash draws nothing.
    m_pSplashImage.reset(LoadImageFromFile(text.c_str()));
    if (!m_pSplashImage)
        return BV_FAIL;
    m_SplashKind = kSplashImage;
    TraceLine(2, __LINE__, __func__, "Image splash screen: %ux%u", m_pSplashImage->width,
              m_pSplashImage->height);
    return BV_OK;
}

BVRESULT CYaroLumoDecControl::NoStreamBannerUpdate(CMetaString const& value)
{
    std::string const text = shownText(value);
    TraceLine(2, __LINE__, __func__, "New NO STREAM banner value: \"%s\"", text.c_str());
    FreeBanner();
    m_BannerText = value;
    // An empty value leaves no banner and reports failure; the text is still recorded.
    if (text.empty())
        return BV_FAIL;
    m_pBannerImage.reset(LoadImageFromFile(text.c_str()));
    if (!m_pBannerImage)
        return BV_FAIL;
    TraceLine(2, __LINE__, __func__, "NO STREAM banner image: %ux%u", m_pBannerImage->width,
              m_pBannerImage->height);
    return BV_OK;
}

bool CYaroLumoDecControl::SplashDrawn(unsigned int port) const
{
    return port == kPortHd ? m_bHdSplashDrawn : m_bSdSplashDrawn;
}

void CYaroLumoDecControl::DrawSplash(unsigned int port, unsigned int outputMode)
{
    // Returns without touching the port's drawn flag when the DDR semaphore, the DDR allocator or
    // a splash is missing.
    if (!m_pDdrSemaphore || !m_Allocators[kAllocDdr] || m_SplashKind == kSplashNone)
        return;
    (port == kPortHd ? m_bHdSplashDrawn : m_bSdSplashDrawn) = true;
    // A colour passes the 4-byte pattern; an image passes the decoded ML_IMAGE, which
    // RewriteFrameBuffer scales to the output size.
    void const* source = m_SplashKind == kSplashImage ? static_cast<void const*>(m_pSplashImage.get())
                                                      : static_cast<void const*>(m_SplashColour);
    RewriteFrameBuffer(port, kStillSlot, m_SplashKind, source, ML_VideoFormat_GetWidth(outputMode),
                       ML_VideoFormat_GetHeight(outputMode));
}

void CYaroLumoDecControl::ShowSplashScreen(bool show)
{
    // Showing starts only the ports that have had a splash drawn; hiding stops both ports
    // regardless.
    if (show) {
        if (m_bHdSplashDrawn)
            ML_FpgaFrameBuf_Start(m_hBoard, kPortHd, 1);
        if (m_bSdSplashDrawn)
            ML_FpgaFrameBuf_Start(m_hBoard, kPortSd, 1);
    } else {
        ML_FpgaFrameBuf_Start(m_hBoard, kPortHd, 0);
        ML_FpgaFrameBuf_Start(m_hBoard, kPortSd, 0);
    }
    m_bSplashShown = show;
}

BVRESULT CYaroLumoDecControl::ShowNoStreamBanner(unsigned int port, unsigned int outputMode,
                                                 unsigned int slot, bool interlaced)
{
    if (!m_pBannerImage || !m_pDdrSemaphore || !m_Allocators[kAllocDdr] ||
        m_pBannerImage->width == 0)
        return BV_FAIL;
    unsigned int const width = ML_VideoFormat_GetWidth(outputMode);
    // The height follows the banner's aspect ratio at the output width. A 400x100 banner on a
    // 1920-wide output gives 480 lines, and 240 when interlaced.
    unsigned int height = static_cast<unsigned int>(uint64_t(m_pBannerImage->height) * width /
                                                    m_pBannerImage->width);
    if (interlaced)
        height /= 2;
    // A banner taller than the slot would run into the next picture slot.
    unsigned int const slotBytes = port == kPortHd ? kHdSlotBytes : kSdSlotBytes;
    // Caps the lines at what one slot holds at 3 bytes per pixel. At width 1920 an HD slot holds
    // 0x1A00000 / 5760 = 4733 lines, so the 480 lines above are kept.
    unsigned int const lines = width ? std::min(height, slotBytes / (3 * width)) : 0;
    if (lines == 0)
        return BV_FAIL;
    // The image is scaled to the full height, but only its first lines rows are initialised and
    // sent.
    return RewriteFrameBuffer(port, slot, kSplashImage, m_pBannerImage.get(), width, lines, height);
}

BVRESULT CYaroLumoDecControl::RewriteFrameBuffer(unsigned int port, unsigned int slot,
                                                 unsigned int kind, void const* source,
                                                 unsigned int width, unsigned int height,
                                                 unsigned int scaledHeight)
{
    // Owns the scaled copy, which ImageFree releases on every return.
    ImageHolder scaled;
    unsigned char const* pixels = static_cast<unsigned char const*>(source);
    size_t available = 0;  // source bytes; 0: the pattern repeats
    // An image is scaled into a YUYV422 picture of the target width. Its height is scaledHeight
    // when one is given, as for the banner, and otherwise height.
    if (kind == kSplashImage) {
        scaled.reset(static_cast<ML_IMAGE*>(std::calloc(1, sizeof(ML_IMAGE))));
        if (scaled) {
            scaled->format = ML_IMAGE_YUYV422;
            scaled->width = width;
            scaled->height = scaledHeight ? scaledHeight : height;
        }
        if (!scaled || ML_ImgTools_Scale(static_cast<ML_IMAGE const*>(source), scaled.get()) != 0) {
            TraceLine(4, __LINE__, __func__, "%s", "ML_ImgTools_Scale() error");
            return BV_FAIL;
        }
        pixels = scaled->data;
        available = scaled->size;
    }
    // The frame buffer is prepared for width x height before any data moves. SplashScreenWait runs
    // only after every chunk has gone.
    if (ML_FpgaFrameBuf_SplashScreenInit(m_hBoard, port, slot, width, height) != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "ML_FpgaFrameBuf_SplashScreenInit() error");
        return BV_FAIL;
    }
    // The total is 3 bytes per pixel, rounded down to a multiple of 48. 720x576 gives 1244160,
    // already a multiple of 48; 10x3 gives 90, which rounds down to 48.
    size_t const total = (size_t(3) * width * height) / 48 * 48;
    size_t consumed = 0;  // source bytes converted so far
    for (size_t sent = 0; sent < total;) {
        int free = 0;
        IStreamPacket* taken = nullptr;
        // Each chunk needs one free packet. Running out fails the whole transfer, and the frame
        // buffer has already been prepared.
        if (m_Allocators[kAllocDdr]->getFreeCount(&free) != BV_OK || free <= 0 ||
            m_Allocators[kAllocDdr]->getFreePacket(&taken) != BV_OK || !taken) {
            TraceLine(4, __LINE__, __func__, "%s", "No more buffers for DMA transfers");
            return BV_FAIL;
        }
        // The packet is released at the end of each pass or on any early return.
        std::unique_ptr<IStreamPacket, ReleasePacket> packet(taken);
        uintptr_t record = 0;
        packet->getAttribute(ML_ATTR_DMA_BUFFER, &record);
        auto const* buffer = reinterpret_cast<_DMA_BUFFER_DESC const*>(record);
        unsigned char* data = nullptr;
        unsigned int size = 0;
        packet->getPointer(&data);
        packet->getSize(&size);
        // The packet size is rounded down to 48 bytes and capped at what remains. Every chunk is
        // therefore a whole number of 6-byte pairs.
        size_t const chunk = std::min(size_t(size) / 48 * 48, total - sent);
        if (!buffer || !data || chunk == 0) {
            TraceLine(4, __LINE__, __func__, "%s", "Incorrect DMA buffer");
            return BV_FAIL;
        }
        size_t const pairs = chunk / 6;
        // For a colour, every pair is built from the same 4 pattern bytes.
        if (available == 0) {
            for (size_t i = 0; i < pairs; ++i)
                convertPairs(pixels, 1, data + i * 6);
        } else {
            // For an image, conversion resumes where the previous chunk stopped and never reads
            // past the end of the scaled data. consumed still advances by the full chunk's worth.
            size_t const left = (available - std::min(available, consumed)) / 4;
            convertPairs(pixels + consumed, std::min(pairs, left), data);
            consumed += pairs * 4;
        }
        // The request reuses the packet's DMA buffer location and sends chunk bytes towards the
        // FPGA.
        _DMA_DEC_REQ_DESC request = {};
        request.stream = buffer->stream;
        request.address = buffer->address;
        request.reserved = buffer->reserved;
        request.length = static_cast<uint32_t>(chunk);
        request.direction = kDirectionToFpga;
        if (LL_DdrDmaStart(m_hBoard, &request) != 0) {
            TraceLine(4, __LINE__, __func__, "%s", "LL_DdrDmaStart error");
            return BV_FAIL;
        }
        // Transfers run strictly one at a time. Any return other than the DDR line, a timeout
        // included, ends the whole rewrite.
        if (CMetaThread::waitSem(m_pDdrSemaphore.get(), kDdrWaitMs) != int(kDdrSlot)) {
            TraceLine(4, __LINE__, __func__, "%s", "DMA timeout");
            return BV_FAIL;
        }
        sent += chunk;
    }
    if (ML_FpgaFrameBuf_SplashScreenWait(m_hBoard) != 0) {
        TraceLine(4, __LINE__, __func__, "%s", "ML_FpgaFrameBuf_SplashScreenWait() error");
        return BV_FAIL;
    }
    return BV_OK;
}
