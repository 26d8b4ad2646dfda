#pragma once

// displaycheck: sets every video output of the board to one HD and one SD
// format and shows a fixed colour from both SDI frame generators, without
// decoding anything. The HD format drives SDI port 1, HDMI and the port-1
// frame generator; the SD format SDI port 0, composite and the port-0 frame
// generator, unless SDI port 0 repeats the HD output ("copy"). The settings
// stay in the hardware after the board is closed.

#include <cstdio>

struct DisplayCheckSettings {
    unsigned int hdFormat = 0;
    unsigned int sdFormat = 0;  // "pal"
    bool sdi2Copy = false;      // SDI port 0 carries port 1's picture
};

// The format number of a name of the board tools' command line ("1080i50",
// compared exactly), or -1.
int DisplayCheck_FormatByName(char const* name);

// Reads the two arguments (HD format name; "pal", "ntsc" or "copy"); false
// for anything else.
bool DisplayCheck_ParseArguments(int argumentCount, char* const* arguments,
                                 DisplayCheckSettings& settings);

void DisplayCheck_PrintUsage(FILE* out);

// Programs the outputs of an open board; the results are not looked at, as
// each output goes on with what it could take.
void DisplayCheck_SetOutputs(void* board, DisplayCheckSettings const& settings);

// The program: opens board 0 through the module library (no reset), checks
// the arguments (the usage text on `out` when they are wrong), sets the
// outputs and closes the board. The exit status: 0 after the outputs were
// set, 1 otherwise.
int DisplayCheck_Main(int argumentCount, char* const* arguments, FILE* out);
