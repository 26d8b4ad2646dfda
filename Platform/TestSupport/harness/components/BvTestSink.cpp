// CID_BvTest.Sink: a consumer that counts packets and can stop its own branch
// from its own thread.

#include "BvTestSink.h"

#include <string>

#include "bv/IComponentContainer.h"

CBvTestSink::CBvTestSink()
{
    // "Received" is registered with addStatus, while the three settings below go through
    // AddParameter.
    addStatus(&m_Received);
    m_StopBranch.put_AccessFlags(0x200);
    AddParameter(&m_StopBranch);
    AddParameter(&m_StopThrough);
    m_TeardownCall.put_AccessFlags(0x200);
    AddParameter(&m_TeardownCall);
    // Takes m_Lock to wait for requests; a stop it makes runs without it.
    m_Worker = std::thread(&CBvTestSink::run, this);
}

CBvTestSink::~CBvTestSink()
{
    {
        // m_Quit is set under m_Lock before the notify, so the worker either sees it in its wait
        // predicate or is woken by notify_all; join then also waits for a stop already in progress
        // to return.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Quit = true;
    }
    m_Wake.notify_all();
    m_Worker.join();
}

BVRESULT CBvTestSink::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    // The base applies the value first; only a successful write to "Stop Branch" goes further, and
    // every other parameter returns the base's result unchanged.
    BVRESULT const result = CBvTestComponentBase::ApplyParameter(parameter, value);
    if (result != BV_OK || parameter != static_cast<IxParameter*>(&m_StopBranch))
        return result;
    int stop = 0;
    m_StopBranch.get_Value(&stop);
    if (stop) {
        // Resetting to 0 lets the next write of 1 make a new request; several writes before the
        // worker wakes fold into one stop, since the request is a single bool.
        m_StopBranch.put_Value(0);
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_StopRequested = true;
        }
        m_Wake.notify_all();
    }
    return BV_OK;
}

BVRESULT CBvTestSink::OnReceive(int pin, IStreamPacket*)
{
    if (pin != kPin)
        return BV_FAIL;
    // Packets on any other pin were refused above and are not counted; the pre-increment gives the
    // new total, so the third packet writes 3.
    m_Received.put_Value(++m_Count);
    return BV_OK;
}

void CBvTestSink::run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        // The predicate also catches a request made before the wait began; m_Quit is tested first,
        // so a pending stop is dropped at destruction.
        m_Wake.wait(lock, [this] { return m_Quit || m_StopRequested; });
        if (m_Quit)
            return;
        // Clearing before the unlock means a request that arrives during stopBranch is kept and
        // runs on the next pass.
        m_StopRequested = false;
        lock.unlock();
        stopBranch();
        lock.lock();
    }
}

void CBvTestSink::stopBranch()
{
    CMetaString branch;
    get_Branch(branch);
    int through = 0;
    m_StopThrough.get_Value(&through);
    if (through == 0) {
        Stop(0, branch);
        return;
    }
    IQueryInterface* owner = nullptr;
    if (get_Owner(&owner) != BV_OK || !owner)
        return;
    void* view = nullptr;
    // A failed query stops nothing; the owner reference from get_Owner is released either way.
    if (owner->QueryInterface(BVIID_IComponentContainer, &view) == BV_OK && view) {
        auto* container = static_cast<IComponentContainer*>(view);
        container->Stop(0, branch);
        container->Release();
    }
    owner->Release();
}

BVRESULT CBvTestSink::UnInitialize(IXmlEntry* entry)
{
    callDuringTeardown();
    return CBvTestComponentBase::UnInitialize(entry);
}

void CBvTestSink::callDuringTeardown()
{
    int call = 0;
    m_TeardownCall.get_Value(&call);
    if (call == 0)
        return;
    IQueryInterface* owner = nullptr;
    if (get_Owner(&owner) != BV_OK || !owner)
        return;
    void* view = nullptr;
    owner->QueryInterface(BVIID_IComponentContainer, &view);
    // The owner goes at once; the container view keeps its own reference until the Release after
    // the join.
    owner->Release();
    if (!view)
        return;
    auto* const container = static_cast<IComponentContainer*>(view);
    CMetaString branch;
    get_Branch(branch);
    BVRESULT answer = BV_FAIL;
    // The lambda captures call, container, branch and answer by reference; they outlive it because
    // the thread is joined before this function returns, which also blocks UnInitialize until the
    // container answers.
    std::thread caller([&] {
        switch (call) {
        case 1:
            answer = container->Start(0, branch);
            break;
        case 2:
            answer = container->Pause(0, branch);
            break;
        case 3:
            answer = container->Resume(0, branch);
            break;
        // Both 4 ("Stop") and any other nonzero value end up here.
        default:
            answer = container->Stop(0, branch);
            break;
        }
    });
    caller.join();
    container->Release();
    CMetaString name;
    // get_Text gives the enum's name, "Pause" for 2.
    m_TeardownCall.get_Text(name);
    note(("teardown " + std::string(name.charArray()) + " answered " + std::to_string(answer)).c_str());
}
