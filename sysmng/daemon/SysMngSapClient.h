#pragma once

// The service's SAP client: it starts the listener with the SAP settings of
// the control block and turns the announced UDP and RTP media into the
// announced-stream records of the SAP stream request. Only the service's
// main thread calls it. Results are 0 for success and 1 for failure.
//
// It lives from `sap_client_init` (start-up) to `sap_client_close`; a start
// that fails (a configured address that is no multicast group) leaves it
// not started, and every `sap_client_get_info` tries the start again.

#include "DaemonControl.h"
#include "SapListener.h"

#include "sysmng/SysMngStreamRecords.h"

#include <cstddef>
#include <vector>

constexpr std::size_t kSapSnapshotBufferSize = 262144;
constexpr int kSapMaxSessions = 100;

class SysMngSapClient : public SysMngRestartable
{
public:
    explicit SysMngSapClient(DaemonControl& control) : m_control(control) {}
    ~SysMngSapClient() override;
    SysMngSapClient(SysMngSapClient const&) = delete;
    SysMngSapClient& operator=(SysMngSapClient const&) = delete;

    void close() override;
    int init() override;

    bool started() const { return m_started; }

private:
    friend int sap_client_init(SysMngSapClient&);
    friend void sap_client_close(SysMngSapClient&);
    friend int sap_client_start(SysMngSapClient&);
    friend int sap_client_get_info(SysMngSapClient&, const sap_session_item_t**, int*, int);
    friend int sap_client_fill_list(SysMngSapClient const&, const sap_session_item_t*, int,
                                    sap_item_t*);

    DaemonControl& m_control;
    SAP_listener* m_listener = nullptr;
    std::vector<char> m_buffer;
    int m_client = -1;
    bool m_started = false;
    int m_eth0 = 0;  // kernel interface indexes, 0 when absent
    int m_eth1 = 0;
};

int sap_client_init(SysMngSapClient& client);
void sap_client_close(SysMngSapClient& client);
int sap_client_start(SysMngSapClient& client);
// A snapshot of the sessions (every session when `all`) and the number of
// UDP and RTP media in those not deleted; starts the client first when it
// is not started.
int sap_client_get_info(SysMngSapClient& client, const sap_session_item_t** list_out,
                        int* count_out, int all);
// Writes up to max_records announced-stream records from a snapshot, one
// per UDP or RTP media of the sessions not deleted.
int sap_client_fill_list(SysMngSapClient const& client, const sap_session_item_t* list,
                         int max_records, sap_item_t* records);

// Stores the SAP settings and restarts the client (through the control
// block's SAP part).
int apply_sap_params(DaemonControl& control, sap_params_t const& record);
