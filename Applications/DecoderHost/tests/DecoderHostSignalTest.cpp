// A fatal signal in a child that runs the application. Not under the
// thread checker: the child starts the engine's threads after a fork.

#include "DecoderHostFixture.h"

#include <signal.h>
#include <sys/wait.h>


namespace {

using namespace decoderhosttest;

// A fatal signal asks the service for a restart on the open connection and
// ends the process with 1. The application runs in a child of its own.
TEST_F(DecoderHostTest, AFatalSignalAsksForARestartAndExitsWithOne)
{
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto host = make(fullCommandLine());
        if (host->Init() != 0)
            _exit(2);
        _exit(host->Run() + 10);
    }
    ASSERT_TRUE(m_Peer.accept(30000));
    ASSERT_TRUE(m_Peer.send(CMD_FPGA_INFO_GET, 1));
    ASSERT_EQ(m_Peer.receive(10000).type, CMD_FPGA_INFO);
    kill(child, SIGSEGV);
    PeerMessage const request = m_Peer.receive(10000);
    EXPECT_EQ(request.type, CMD_DECODER_RESTART_REQUEST);
    EXPECT_EQ(request.id, -1);
    EXPECT_TRUE(request.payload.empty());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
