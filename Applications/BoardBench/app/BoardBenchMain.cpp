/*
 * Drives the bench program's life: start tracing, open the board, repeat the menu, then clean up.
 * run stops at the first start step that fails and leaves any trace objects already made in the
 * context, and BoardBench_Main calls cleanUp after run whatever run returned, so cleanUp is the
 * one place that closes the board and releases the trace objects. The message text is a local of
 * BoardBench_Main that the context points at for the whole run.
 */
#include "BoardBenchMain.h"

#include "BasicAppBoard.h"
#include "BasicAppContext.h"
#include "BasicAppReport.h"
#include "BoardBenchMenu.h"
#include "TraceLoader.h"

namespace {

// Loads the trace library and makes the program's node and channel; false
// after reporting which step failed. The library's folder comes from the
// variable named "./", as for the engine and the other programs, else from
// the library search.
bool startTracing(BasicAppContext& app)
{
    if (P7Initialize(&app.traceLibrary, CMetaString("./")) != BV_OK || !app.traceLibrary) {
        BASICAPP_ERROR(nullptr, app.message, "Error at P7Initialize()");
        return false;
    }
    // Only the resulting pointer is checked; a failure here leaves the library loaded, and cleanUp
    // releases it.
    P7CreateTraceNode(app.traceLibrary, CMetaString(""), &app.traceNode, 0);
    if (!app.traceNode) {
        BASICAPP_ERROR(nullptr, app.message, "Error at P7CreateTraceNode()");
        return false;
    }
    P7CreateTraceChannel(app.traceLibrary, app.traceNode, CMetaString("BasicApp"),
                         &app.traceChannel);
    if (!app.traceChannel) {
        BASICAPP_ERROR(nullptr, app.message, "Error at P7CreateTraceChannel()");
        return false;
    }
    return true;
}

// Works after any partial start: each object is released only if it was made, and the pointers are
// cleared afterwards. The message text printed last holds what no menu round printed, such as
// start errors or a close error.
void cleanUp(BasicAppContext& app, FILE* out)
{
    if (app.board) {
        Basicapp_BoardClose(app.traceChannel, app.message, app.board);
        app.board = nullptr;
    }
    if (app.traceChannel)
        app.traceChannel->Release();
    if (app.traceNode)
        app.traceNode->Release();
    P7Uninitialize(app.traceLibrary);
    app.traceChannel = nullptr;
    app.traceNode = nullptr;
    app.traceLibrary = nullptr;
    std::fprintf(out, "%s", app.message->charArray());
    std::fflush(out);
}

int run(BasicAppContext& app, FILE* in, FILE* out)
{
    if (!startTracing(app))
        return 1;
    // The board pointer is cleared on failure so that cleanUp does not close a board that never
    // opened.
    if (Basicapp_BoardOpen(app.traceChannel, app.message, &app.board) != 0) {
        app.board = nullptr;
        BASICAPP_ERROR(app.traceChannel, app.message, "Error at Basicapp_BoardOpen()");
        return 1;
    }
    // The loop also ends when a handler itself returns MENU_RESULT_DONE; that round's message text
    // is then printed by cleanUp instead.
    while (Menu_Run(kBoardBenchMenu, &app, kBoardBenchTitle, in, out) != MENU_RESULT_DONE) {
        if (!app.message->isEmpty()) {
            std::fprintf(out, "\n%s", app.message->charArray());
            app.message->clear();
        }
    }
    return 0;
}

}  // namespace

int BoardBench_Main(FILE* in, FILE* out)
{
    CMetaString message;
    BasicAppContext app;
    app.message = &message;
    const int status = run(app, in, out);
    cleanUp(app, out);
    return status;
}
