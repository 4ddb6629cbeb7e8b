/*
 * Declares the coroutines that answer the history and watch requests, all of one shape: a
 * connection context and a request go in by reference, a response comes out. Calling one only
 * creates an awaitable; its body starts when that is awaited. The types are merely
 * forward-declared, which keeps this header light, but code that awaits a result needs the full
 * definition of the response.
 */
#pragma once
// The history requests and the watches: each turns its parameters into one operation of the
// store and answers what the store returns. Times are epoch seconds from the services' clock.

#include <asio/awaitable.hpp>

namespace ondac {
// Declared in ondac itself, because the same line inside ondac::daemon::rpc would introduce a
// separate type that stays incomplete.
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon::rpc {

struct ConnectionContext;

// Both parameters are references, and a coroutine frame keeps only the reference, so the context
// and the request must live until the awaitable has finished. A temporary request would dangle if
// the awaitable were stored or spawned for later. The same holds for the declarations below.
asio::awaitable<JsonRpcResponse> get_cpu_history(ConnectionContext& context,
                                                 const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_process_history(ConnectionContext& context,
                                                     const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_process_instances(ConnectionContext& context,
                                                       const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_battery_history(ConnectionContext& context,
                                                     const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_class_breakdown(ConnectionContext& context,
                                                     const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_system_state_history(ConnectionContext& context,
                                                          const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_system_resource_history(ConnectionContext& context,
                                                             const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_top_consumers(ConnectionContext& context,
                                                   const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_top_at(ConnectionContext& context,
                                            const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_session_usage(ConnectionContext& context,
                                                   const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> add_watch(ConnectionContext& context,
                                           const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> remove_watch(ConnectionContext& context,
                                              const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> list_watches(ConnectionContext& context,
                                              const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_recording_cost(ConnectionContext& context,
                                                    const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
