#pragma once
// The daemon state behind its fair asynchronous read-write lock, shared by reference count
// between the start-up task, the monitor task and the RPC handlers. Only named here, so that the
// monitor's and the RPC server's headers can hold it without the state's record, which includes
// theirs; state.hpp defines it and `share_state`.

namespace ondac::daemon {

struct SharedState;

}  // namespace ondac::daemon
