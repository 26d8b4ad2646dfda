#pragma once

// The programs, engine, components and sample projects of this build tree,
// as the end-to-end tests start the appliance from them.

#include "bvtest/ApplianceDecoder.h"

inline bvtest::ApplianceDecoderBuild thisBuild()
{
    return {SYSMNGD_PROGRAM,   DECODERHOST_PROGRAM,      BV_ENGINE_LIBRARY,
            BV_P7_DIR,         BV_SAMPLE_COMPONENTS_DIR, BV_SAMPLE_PROJECTS_DIR};
}
