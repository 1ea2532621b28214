#pragma once

#include <memory>

namespace devservice {

struct ServiceContext;

// The HTTP side of the service, on 127.0.0.1 only. Kept behind this small interface so
// that only the route files compile against httplib.
class Server {
 public:
  explicit Server(ServiceContext& context);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and returns the port; connections wait in
  // the backlog until listen() runs. Throws when the port cannot be had.
  int bind(int port);
  // Serves until stop(); returns false if serving failed.
  bool listen();
  bool isRunning() const;
  // Safe from any thread; also ends fault delays so workers finish promptly.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devservice
