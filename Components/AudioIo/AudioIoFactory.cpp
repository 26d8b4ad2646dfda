// The factory of libAudioIo.

#include "AudioCapture.h"
#include "AudioRender.h"
#include "bv/ComponentFactory.h"

namespace {

// The class identifiers this library answers to; the tests load the components by the same names.
BVCID const kRenderClass(CMetaString("CID_CAudioRenderComp"));
BVCID const kCaptureClass(CMetaString("CID_CAudioCaptureComp"));

} // namespace

// A null out or an unknown class identifier gives BV_FAIL and leaves *out untouched.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    if (!out)
        return BV_FAIL;
    if (classId == kRenderClass) {
        *out = static_cast<IBaseComponent*>(new CAudioRender());
        return BV_OK;
    }
    if (classId == kCaptureClass) {
        *out = static_cast<IBaseComponent*>(new CAudioCapture());
        return BV_OK;
    }
    return BV_FAIL;
}
