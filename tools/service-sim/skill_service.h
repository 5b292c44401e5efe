#pragma once
// A loopback stand-in for the maker's service: Skill packages and an expert catalog over plain
// HTTP on 127.0.0.1, with scripted answers (status, redirect, a declared length that lies, a body
// without declared length, delays) and a count of the requests each path received.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace dravnel::service_sim {

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/zip";
  std::optional<std::string> location;           // a redirect target
  std::optional<std::size_t> declared_length;    // Content-Length to announce instead of the body's
  bool chunked = false;                          // no declared length at all
  std::chrono::milliseconds delay_before_headers{0};
  std::chrono::milliseconds delay_after_first_half{0};  // chunked bodies: a stall mid-body
};

class SkillService {
 public:
  SkillService();
  ~SkillService();
  SkillService(const SkillService&) = delete;
  SkillService& operator=(const SkillService&) = delete;

  // Binds 127.0.0.1 (port 0: any free port) and serves on a thread of its own until destroyed.
  // Routes added to server() before start() are tried ahead of the scripted answers.
  bool start(int port = 0);
  httplib::Server& server();
  int port() const;
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;

  // Answers GET `path` (query ignored) with `response`; a path never set answers 404.
  void serve(const std::string& path, ScriptedResponse response);
  // A package answered as a plain 200 with its bytes.
  void serve_package(const std::string& path, std::string zip_bytes);
  int request_count(const std::string& path) const;
  int total_requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravnel::service_sim
