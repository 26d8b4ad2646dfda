#pragma once

// What the output modules' tests share: a board opened through the module
// library on the simulated board, optionally of the first generation (its
// serial starts with a letter from A to F, which fits the module-1 cable
// driver), and the FPGA register writes a call made.

#include "LlTestSupport.h"
#include "ModuleLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mltest {

inline simboard::SimBoardConfig firstGeneration(simboard::SimBoardConfig config = {})
{
    config.identity.boardSerial = "C1000001";
    return config;
}

class OutputsFixture : public lltest::BoardFixture
{
protected:
    explicit OutputsFixture(simboard::SimBoardConfig config = {})
        : BoardFixture(std::move(config))
    {
    }

    void SetUp() override
    {
        BoardFixture::SetUp();
        ASSERT_EQ(ML_Board_Open(0, 0, &m_channel, 1, 0, &m_handle), 0);
        fpga().clearLog();
        m_board.clearI2cTransfers();
        m_channel.clear();
    }

    // The register writes logged since the last clearLog(), in order, at
    // addresses in [begin, end).
    std::vector<std::pair<uint32_t, uint32_t>> writes(uint32_t begin, uint32_t end)
    {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const simboard::FpgaLogEntry& entry : fpga().log()) {
            if (entry.kind == simboard::FpgaLogEntry::Kind::Register && entry.address >= begin &&
                entry.address < end)
                found.emplace_back(entry.address, entry.value);
        }
        return found;
    }

    // The I2C writes since the last clearI2cTransfers(): {register, value}.
    std::vector<std::pair<unsigned, unsigned>> i2cWrites(simboard::I2cAddress device)
    {
        std::vector<std::pair<unsigned, unsigned>> found;
        for (const simboard::I2cTransferRecord& transfer : m_board.i2cTransfers()) {
            if (transfer.bus != device.bus || transfer.messages.size() != 1)
                continue;
            const simboard::I2cMessageRecord& message = transfer.messages[0];
            if (message.address == device.address && message.flags == 0 &&
                message.data.size() == 2)
                found.emplace_back(message.data[0], message.data[1]);
        }
        return found;
    }

    lltest::RecordingChannel m_channel;
};

// What the simulator shows once every output was set to an HD and an SD
// format with the bench's colour (Y 0x51, Cb 0x5A, Cr 0xF0) on both frame
// generators, the SDI outputs carrying all four audio pairs and HDMI its
// third pair, as the bench's display check leaves the board. Checked after
// the board was closed: the hardware keeps the settings.
struct DisplayCheckView {
    unsigned hdRateCode;  // SDI configuration rate codes of the two ports
    unsigned sdRateCode;
    bool copy;            // SDI port 0 repeats the HD output
    unsigned vic;         // HDMI's video code
    int hdTotalLines;     // the port-1 generator's total lines
    simboard::CompositeStandard standard;
};

inline void expectDisplayCheckOutputs(simboard::SimBoard& board, const DisplayCheckView& c)
{
    simboard::SimFpga& fpga = board.fpga();
    const simboard::SimSdiPortView hd = fpga.sdiPort(VIDEO_OUT_PORT_HD);
    const simboard::SimSdiPortView sd = fpga.sdiPort(VIDEO_OUT_PORT_SD);
    for (const simboard::SimSdiPortView* port : {&hd, &sd}) {
        EXPECT_FALSE(port->inReset);
        EXPECT_TRUE(port->formatSet);
        EXPECT_TRUE(port->audioEnabled);
        EXPECT_EQ(port->audioMode, 0u);
        EXPECT_EQ(port->audioPairs, 15u);
    }
    EXPECT_EQ(hd.rateCode, c.hdRateCode);
    EXPECT_EQ(hd.source, 0u);
    EXPECT_EQ(sd.rateCode, c.sdRateCode);
    EXPECT_EQ(sd.source, c.copy ? 2u : 0u);

    const simboard::SimHdmiView hdmi = fpga.hdmi();
    EXPECT_TRUE(hdmi.running);
    EXPECT_TRUE(hdmi.hdmi);
    EXPECT_FALSE(hdmi.rgb);
    EXPECT_EQ(hdmi.vic, c.vic);
    EXPECT_EQ(hdmi.audioConfiguration, 0x78u);

    const simboard::SimCompositeView composite = board.composite();
    EXPECT_TRUE(composite.powered);
    EXPECT_EQ(composite.standard, c.standard);
    EXPECT_FALSE(composite.testPattern);
    EXPECT_GE(fpga.colorConverter(ML_CSC_HD_SDI).flushes, 1u);
    EXPECT_GE(fpga.colorConverter(ML_CSC_SD).flushes, 1u);

    // The SD generator runs the SD format even while its port repeats HD.
    const simboard::SimFrameGeneratorView hdGenerator = fpga.frameGenerator(VIDEO_OUT_PORT_HD);
    const simboard::SimFrameGeneratorView sdGenerator = fpga.frameGenerator(VIDEO_OUT_PORT_SD);
    EXPECT_EQ(hdGenerator.generatorClass, 1u);
    EXPECT_EQ(hdGenerator.totalLines, c.hdTotalLines);
    EXPECT_EQ(sdGenerator.generatorClass, 2u);
    EXPECT_EQ(sdGenerator.totalLines, c.standard == simboard::CompositeStandard::Pal ? 625 : 525);
    for (const simboard::SimFrameGeneratorView* g : {&hdGenerator, &sdGenerator}) {
        EXPECT_TRUE(g->enabled);
        EXPECT_FALSE(g->flag);
        EXPECT_EQ(g->y, 0x51u);
        EXPECT_EQ(g->cb, 0x5Au);
        EXPECT_EQ(g->cr, 0xF0u);
    }
}

}  // namespace mltest
