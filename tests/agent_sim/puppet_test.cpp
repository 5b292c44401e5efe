// Puppet mode in-process: the test decides every byte of the agent's output.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "in_process.h"
#include "line_writer.h"
#include "puppet.h"

namespace dravnel::agent_sim {
namespace {

using namespace std::chrono_literals;

// Collects output until end of file, a read error or five seconds of silence, and returns what
// arrived. The five seconds restart with each read, so they don't bound the total time.
std::string read_until_end(int fd) {
  std::string out;
  char chunk[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

TEST(PuppetMode, RelaysInputAndWritesExactlyWhatTheTestSays) {
  auto pair = PuppetController::connected_pair();
  ASSERT_TRUE(pair) << pair.error();
  // Bound by reference, so the controller stays owned by pair.
  auto& [controller, control_fd] = *pair;
  auto agent = InProcessAgent::start_puppet(control_fd);
  ASSERT_TRUE(agent) << agent.error();
  ASSERT_TRUE(controller->hello(5s));

  ASSERT_TRUE(write_all((*agent)->stdin_fd(), R"({"id":4,"method":"sendUserTurn","params":{}})" "\n"));
  const auto request = controller->expect_request("sendUserTurn", 5s);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ((*request)["id"], 4);

  ASSERT_TRUE(controller->reply(4, Json::object()));
  // The arguments land in different places: c1 becomes conversationId, t1 becomes id, and the type
  // is also appended to the method name.
  ASSERT_TRUE(controller->notify("c1", "t1", Json{{"type", "task_started"}}));
  // Nothing is added to raw bytes, so the output ends in "garbage" without a newline, unlike the
  // reply and the notification.
  ASSERT_TRUE(controller->stdout_bytes("\n  \ngarbage"));
  // Gives read_until_end its end of file; otherwise it would sit out its timeout.
  ASSERT_TRUE(controller->close_stdout());
  EXPECT_EQ(read_until_end((*agent)->stdout_fd()),
            R"({"id":4,"result":{}})" "\n"
            R"({"method":"vestomar/event/task_started","params":{"conversationId":"c1","id":"t1","msg":{"type":"task_started"}}})" "\n"
            "\n  \ngarbage");

  (*agent)->close_stdin();
  const auto eof = controller->next_event(5s);
  ASSERT_TRUE(eof) << eof.error();
  EXPECT_EQ((*eof)["event"], "stdin_eof");
}

TEST(PuppetMode, EndsWhenTheTestGoesAway) {
  auto pair = PuppetController::connected_pair();
  ASSERT_TRUE(pair);
  auto agent = InProcessAgent::start_puppet(pair->second);
  ASSERT_TRUE(agent);
  // Destroying the controller closes its end, and the agent must take that as a normal end with
  // status 0.
  pair->first.reset();  // the control connection closes
  EXPECT_EQ((*agent)->wait(), 0);
}

}  // namespace
}  // namespace dravnel::agent_sim
