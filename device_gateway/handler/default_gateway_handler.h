// DefaultGatewayHandler, the agent's one gateway handler ("default"). It
// serves the parent device: keeps the child devices up to date, turns
// sensor data into SensorDataMessage records for the applications, records
// devices and configuration states in the database service, writes the
// parent's and children's reports into the log, and tells the parent device
// in every reply whether the agent waits for something (a child
// configuration to be fetched, or a shutdown). Run connects to the parent
// device over and over; the watchdog and interrupt helper threads live for
// one connection each.
//
// Threads: Init before Run (main thread); Run and every message operation
// on the gateway thread; Shutdown on the supervisor thread while Run may be
// active. The connection mutex keeps Shutdown and the gateway thread's
// starting and stopping of the helpers and closing of the port apart; the
// message operations take no lock of the handler.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "device_gateway/devices/sensor_data.h"
#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"
#include "device_gateway/handler/gateway_handler.h"
#include "device_gateway/handler/gateway_tty_io_port_interrupt_thread.h"
#include "device_gateway/handler/gateway_watchdog_timer_thread.h"
#include "device_gateway/handler/handler_log_lines.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class DefaultGatewayHandler final : public GatewayHandler {
 public:
  static constexpr const char* kHandlerName = "default";
  // How long Shutdown leaves the parent device to fetch the announcement.
  static constexpr unsigned int kShutdownAnnouncementSeconds = 10;
  // How long a parent device with test firmware is left alone at a time.
  static constexpr unsigned int kTestFirmwareSleepSeconds = 3600;
  // Damaged first lines of a connection are waited out (power-up noise)
  // until this many came in a row, or until this long after the port was
  // opened; the last one then ends the connection as any damage would.
  static constexpr unsigned int kMaxDamagedFirstLines = 16;
  static constexpr unsigned int kDamagedFirstLineSeconds = 30;

  static std::shared_ptr<GatewayHandler> Create();

  DefaultGatewayHandler();
  // Stops the helper threads and closes the port.
  ~DefaultGatewayHandler() override;

  // Creates the port: the dummy port with use_dummy_device(), the serial
  // port otherwise, replacing an earlier one. The configuration holds no
  // key of this handler; any table is accepted.
  void Init(const toml::Value& config) override;
  // Connects and serves the parent device until its Shutdown message has
  // been answered. Reconnects when the parent device introduces itself
  // again; a protocol error ends in the reboot request loop; every other
  // exception leaves Run.
  void Run() override;
  // Announces the shutdown to the parent device (when the initialisation
  // sequence has ended: 10 s for it to fetch the announcement), stops the
  // helper threads and closes the port. While Run reads from the port, the
  // port is closed by Run as it ends (the supervisor cancels the gateway
  // thread next), never under the reading gateway thread.
  void Shutdown() override;
  // Gateway thread, between two connections: stops and destroys the helper
  // threads, closes the port and forgets the connection's state.
  void ClearState();

  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::InterruptPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ShutdownPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ParentDeviceInfoPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ParentDeviceLoggingRequestPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  gateway_protocol::TimeInfoReplyPayload Handle(
      const gateway_protocol::MessageHeader& header,
      const gateway_protocol::TimeInfoRequestPayload& payload,
      gateway_protocol::UnsentData& unsent) override;
  gateway_protocol::ChildNumberListReplyPayload Handle(
      const gateway_protocol::MessageHeader& header,
      const gateway_protocol::ChildNumberListRequestPayload& payload,
      gateway_protocol::UnsentData& unsent) override;
  gateway_protocol::ChildDeviceConfigReplyPayload Handle(
      const gateway_protocol::MessageHeader& header,
      const gateway_protocol::ChildDeviceConfigRequestPayload& payload,
      gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ChildDeviceAcceptedConfigPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ChildDeviceJoinedPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ChildDeviceOfflinedPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ChildDeviceErrorPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ChildDeviceLoggingRequestPayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::ChildDeviceStatePayload& payload,
              gateway_protocol::UnsentData& unsent) override;
  void Prepare(const gateway_protocol::MessageHeader& header,
               const gateway_protocol::SensorDataPayload& payload,
               gateway_protocol::UnsentData& unsent) override;
  void Handle(const gateway_protocol::MessageHeader& header,
              const gateway_protocol::SensorDataPayload& payload) override;

  void InitializationSequenceStarted() override;
  void InitializationSequenceEnded() override;
  void ChildDeviceConfigReplySent(
      const gateway_protocol::ChildDeviceConfigReplyPayload& reply) override;

  // For the supervisor's tests and diagnostics.
  std::shared_ptr<gateway_protocol::GatewayTtyIOPort> port() const { return port_; }
  bool initialization_sequence_ended() const { return initialization_sequence_ended_.load(); }
  bool shutdown_requested() const { return shutdown_requested_.load(); }

 private:
  // The frame of every message operation: PrepareHandler when the
  // operation starts, FinishHandler when it ends, normally or by an
  // exception.
  class Frame {
   public:
    Frame(DefaultGatewayHandler& handler, gateway_protocol::UnsentData& unsent);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

   private:
    DefaultGatewayHandler& handler_;
    const unsigned char request_passed_in_;
  };

  using SensorDataList = std::list<gateway_protocol::SensorData>;
  // Node ID -> the records of the reading that is being put together.
  using Accumulator = std::map<unsigned char, SensorDataList>;

  // One connection: open, helpers, negotiation, endpoint.
  void DoRun();
  void OpenPort();
  void StartHelperThreads();
  void Negotiate(std::unique_ptr<gateway_protocol::GatewayEndpoint>& endpoint);
  std::unique_ptr<gateway_protocol::GatewayEndpoint> NegotiateDespiteDamage();
  // Whether the `damaged`th damaged first line (`what` tells why) is still
  // waited out; logs it either way.
  static bool WaitOutDamagedFirstLine(unsigned int damaged, const TimeSpec& give_up_at,
                                      const char* what);
  // Gateway thread, when Run ends: stops the interrupt thread, and the
  // watchdog too and closes the port if Shutdown left that to it.
  void EndRun() noexcept;
  // Connection mutex held.
  void StopHelperThreads();
  void ClosePort();

  // Busy and line lowered for the interrupt thread, then the UnsentData.
  void PrepareHandler(gateway_protocol::UnsentData& unsent);
  // Idle again once the initialisation sequence has ended, unless the
  // caller passed in a request of its own.
  void FinishHandler(unsigned char request_passed_in);

  ChildDeviceSet& children() const;
  DatabaseRecordWriter& database() const;
  ChildNode ResolveNode(unsigned char node_id) const;
  void PushChildDetectionMessage(const ChildNode& node, long long timestamp, bool detected);
  void AccumulateSensorData(const gateway_protocol::SensorDataPayload& payload);
  // ChildDeviceSet::Convert, counting a conversion Error and an unknown
  // node ID.
  bool ConvertCounted(const gateway_protocol::SensorDataPayload& payload, ChildNode& node,
                      SensorDataList& records);
  // A reading on its way to the queue: the handler's and its child's counts,
  // the child's last rssi and battery voltage.
  void CountReading(const tessaro_sensor_grpc_service::SensorDataMessage& message, bool offline,
                    ChildCounters& child);

  std::shared_ptr<gateway_protocol::GatewayTtyIOPort> port_;

  // Guards the helper thread pointers against Shutdown (the gateway thread
  // writes them under it and may read them without it), run_active_ and
  // close_port_when_run_ends_.
  PthreadMutexProcessPrivate connection_mutex_;
  std::unique_ptr<GatewayTtyIOPortInterruptThread> interrupt_thread_;
  std::unique_ptr<GatewayWatchdogTimerThread> watchdog_thread_;
  // The gateway thread is inside Run and may be reading from the port.
  bool run_active_ = false;
  bool close_port_when_run_ends_ = false;

  // Gateway thread only.
  bool parent_information_received_ = false;
  int last_sensor_data_sequence_ = -1;
  Accumulator online_accumulator_;
  Accumulator offline_accumulator_;
  // Child numbers asked for since the initialisation sequence began.
  std::set<unsigned char> requested_children_;

  // Written by the gateway thread, read by Shutdown.
  std::atomic<bool> initialization_sequence_ended_{false};
  // Written by Shutdown (and cleared by ClearState), read by every frame.
  std::atomic<bool> shutdown_requested_{false};
};

}  // namespace tessaro_sensor_agent
