// How far a browser session of the console reaches, over real sockets
// against the built tsanomalyctl: a cookie caught by a listener on another
// loopback port, signing out, CSRF secrets in the address, a replaced token,
// a TLS key others may read, the token kept out of the console's output, and
// the socket systemd passes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>

#include "tests/console/ConsoleFixture.h"
#include "util/SafeFile.h"

using tsanomaly_test::ChildProcess;
using tsanomaly_test::TempDir;

namespace {

constexpr const char* kAcknowledged = "SELECT COUNT(*) AS N FROM ANOMALY_DATA WHERE ANOMALY_STATE = 1";

// A listening socket on a free loopback port; its port through *port.
int listen_anywhere(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The other local user's listener: takes one request and returns its
// Cookie header, as a browser following a link there would send it.
std::string catch_cookie(int listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  std::string request;
  char buffer[4096];
  ssize_t got = 0;
  while (request.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::close(fd);
  std::smatch m;
  return std::regex_search(request, m, std::regex("Cookie: ([^\r\n]+)")) ? std::string(m[1]) : "";
}

}  // namespace

using ConsoleSessionTest = ConsoleFixture;

TEST_F(ConsoleSessionTest, ACookieCaughtOnAnotherLoopbackPortCannotAct) {
  ASSERT_TRUE(start());
  const std::string id = anomaly_ids().front();
  const std::string cookie = sign_in();
  ASSERT_FALSE(proofs[cookie].empty()) << "the signed-in page could not claim its proof";
  int other_port = 0;
  const int listener = listen_anywhere(&other_port);
  ASSERT_GE(listener, 0);
  std::string caught;
  std::thread attacker([&] { caught = catch_cookie(listener); });
  httplib::Client("127.0.0.1", other_port).Get("/", {{"Cookie", cookie}});
  attacker.join();
  ::close(listener);
  ASSERT_EQ(caught, cookie);

  // With the cookie alone: the page's CSRF token can be read, the proof not.
  const std::string csrf = csrf_of_page(caught, id);
  ASSERT_FALSE(csrf.empty());
  auto claim = client().Post("/session/proof", {{"Cookie", caught}}, "", "text/plain");
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->status, 204);
  EXPECT_TRUE(claim->body.empty());
  for (const std::string& body : {"csrf=" + csrf, "csrf=" + csrf + "&proof=", "csrf=" + csrf + "&proof=" + csrf}) {
    auto act = client().Post("/anomalies/" + id + "/acknowledge", {{"Cookie", caught}}, body,
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(act);
    EXPECT_EQ(act->status, 403) << body;
  }
  EXPECT_EQ(count(kAcknowledged), 0);

  // The page that signed in still acts, with its secrets in headers too.
  auto own = client().Post("/anomalies/" + id + "/acknowledge",
                           {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"X-Session-Proof", proofs[cookie]}}, "",
                           "text/plain");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 303) << own->body;
  EXPECT_EQ(count(kAcknowledged), 1);
}

TEST_F(ConsoleSessionTest, SigningOutEndsTheSessionOnTheServer) {
  ASSERT_TRUE(start());
  const std::string cookie = sign_in();
  ASSERT_EQ(client().Get("/", {{"Cookie", cookie}})->status, 200);
  auto out = client().Post("/logout", {{"Cookie", cookie}, {"Origin", url}}, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  auto after = client().Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401) << "the cookie still opens pages after signing out";
  auto page = client().Get("/", {{"Cookie", sign_in()}});
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("action=\"/logout\""), std::string::npos) << "no way to sign out on the page";
}

TEST_F(ConsoleSessionTest, CsrfSecretsInTheAddressAreRefused) {
  ASSERT_TRUE(start());
  const std::string id = anomaly_ids().front();
  const std::string cookie = sign_in();
  const std::string secrets = form(cookie, id);
  auto in_address = client().Post("/anomalies/" + id + "/acknowledge?" + secrets, {{"Cookie", cookie}}, "",
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(in_address);
  EXPECT_EQ(in_address->status, 403);
  EXPECT_EQ(count(kAcknowledged), 0);
  auto in_body = client().Post("/anomalies/" + id + "/acknowledge", {{"Cookie", cookie}}, secrets,
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(in_body);
  EXPECT_EQ(in_body->status, 303);
  EXPECT_EQ(count(kAcknowledged), 1);
}

TEST_F(ConsoleSessionTest, ReplacingTheTokenFileEndsEverySessionAndTheOldToken) {
  const std::string file = dir.file("console.token");
  ASSERT_TRUE(start({"--token-file", file}));
  const std::string cookie = sign_in();
  ASSERT_EQ(client().Get("/", {{"Cookie", cookie}})->status, 200);
  const std::string old_token = token;
  SafeFile::replace(file, std::string(64, 'b') + "\n", 0600);
  EXPECT_EQ(client().Get("/", {{"Cookie", cookie}})->status, 401) << "a session outlived the token";
  EXPECT_EQ(client().Get("/api/v1/status", bearer())->status, 401) << "the old token still works";
  token = std::string(64, 'b');
  EXPECT_EQ(client().Get("/api/v1/status", bearer())->status, 200);
  EXPECT_EQ(client().Get("/", {{"Cookie", sign_in()}})->status, 200);

  // A token file others may read refuses every credential until mended.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(client().Get("/api/v1/status", bearer())->status, 401);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(client().Get("/api/v1/status", bearer())->status, 200);
  EXPECT_NE(old_token, token);
}

TEST_F(ConsoleSessionTest, ATlsKeyOthersMayReadIsRefused) {
  const std::string cert = dir.file("cert.pem");
  const std::string key = dir.file("key.pem");
  ChildProcess openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        cert, "-days", "2", "-subj", "/CN=127.0.0.1"});
  ASSERT_EQ(ChildProcess::run(openssl), 0) << openssl.err();
  for (const mode_t mode : {0640, 0604}) {
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    std::string err;
    EXPECT_EQ(ctl({"serve", db(), "--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", key}, nullptr, &err), 1);
    EXPECT_NE(err.find("may be read by other users"), std::string::npos) << err;
  }
  // Private but no key at all: the server cannot start.
  const std::string garbage = dir.file("garbage.pem");
  TempDir::write(garbage, "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
  ASSERT_EQ(::chmod(garbage.c_str(), 0600), 0);
  std::string err;
  EXPECT_EQ(ctl({"serve", db(), "--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", garbage}, nullptr, &err),
            1);
  EXPECT_NE(err.find("cannot serve HTTPS"), std::string::npos) << err;
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  ASSERT_TRUE(start({"--tls-cert", cert, "--tls-key", key}));
}

TEST_F(ConsoleSessionTest, TheTokenNeverAppearsInTheConsolesOutput) {
  const std::string file = dir.file("console.token");
  ASSERT_TRUE(start({"--token-file", file}));
  client().Get("/?token=" + token);
  client().Get("/?token=wrong-" + token);
  client().Get("/api/v1/status", bearer());
  server->send_signal(SIGTERM);
  server->wait(std::chrono::seconds(20));
  EXPECT_NE(server->out().find(file), std::string::npos) << "the output should say where the token is";
  EXPECT_EQ(server->out().find(token), std::string::npos) << server->out();
  EXPECT_EQ(server->err().find(token), std::string::npos) << server->err();
  server.reset();
}

TEST_F(ConsoleSessionTest, ServesTheSocketSystemdPasses) {
  int held_port = 0;
  const int probe = listen_anywhere(&held_port);
  ASSERT_GE(probe, 0);
  ::close(probe);
  const std::string address = "127.0.0.1:" + std::to_string(held_port);
  server = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/systemd-socket-activate", "-l", address, TSANOMALYCTL_PATH, "serve", db(), "--listen", "127.0.0.1:1"});
  server->start();
  url = "http://" + address;
  // The first connection starts the console on the socket that waited for
  // it; until the socket listens, connections are refused.
  httplib::Result res = client().Get("/metrics");
  for (int attempt = 0; !res && attempt < 100; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res = client().Get("/metrics");
  }
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  ASSERT_TRUE(server->wait_for_output(" to sign in.\n", std::chrono::seconds(20))) << server->out() << server->err();
  EXPECT_NE(server->out().find("Console listening on " + url + "/"), std::string::npos) << server->out();
}

TEST_F(ConsoleSessionTest, MoreThanOneSocketFromSystemdIsRefused) {
  int first = 0, second = 0;
  for (int* port_of : {&first, &second}) {
    const int probe = listen_anywhere(port_of);
    ASSERT_GE(probe, 0);
    ::close(probe);
  }
  ChildProcess activate({"/usr/bin/systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(first), "-l",
                         "127.0.0.1:" + std::to_string(second), TSANOMALYCTL_PATH, "serve", db()});
  activate.start();
  // The first connection makes the activator start the console.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(first));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int status = activate.wait(std::chrono::seconds(20));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(activate.err().find("systemd passed 2 sockets; the console takes one"), std::string::npos)
      << activate.err();
}
