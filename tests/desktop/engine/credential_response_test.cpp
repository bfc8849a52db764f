/*
 * Feeds JSON answer lines through a pipe and checks what the credential reader accepts and where
 * it stores the values. An answer has to name the printer asked about and use a mode its protocol
 * knows; accepted fields land in a PrinterProfile, and a refused answer leaves its credentials
 * empty. A call takes at most one line, so several calls on one descriptor read successive
 * answers. Two entry points are covered: credential_response gives a bool and stops on an atomic
 * flag, while read_credential_answer stops on a StopSignal and can also report that the question
 * should be asked again.
 */
#include "desktop/engine/credential_response.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;

namespace {

// A pipe whose write end the test controls, standing in for standard input.
class Input {
 public:
  Input() { ok_ = ::pipe(fds_) == 0; }
  ~Input() {
    close_writer();
    if (ok_) ::close(fds_[0]);
  }
  // A copy would close the same two descriptors a second time.
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fds_[0]; }
  // The tests write before they read, on the same thread, so the bytes waiting at one time must
  // fit the pipe's buffer or this call would block forever.
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Ends the input for the reader. Setting the descriptor to -1 makes a second call, such as the
  // one from the destructor, do nothing.
  void close_writer() {
    if (ok_ && fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// A stop flag that is never raised, for reads that should run to the end of their line.
const std::atomic<bool> keep_reading{false};

// The write end is closed before reading, so a reader that wants more than the one line meets end
// of input instead of waiting on an open pipe.
bool answer(const std::string& line, std::uint32_t id, PrinterProtocol protocol,
            PrinterProfile& profile) {
  Input input;
  if (!input.ok()) return false;
  input.write(line + "\n");
  input.close_writer();
  return desktop::credential_response(input.fd(), id, protocol, profile, keep_reading);
}

// Holds a bare pointer, so text built in a std::string must live until run_table returns. A
// temporary inside the call's own argument list does, since it lasts to the end of the full
// expression.
struct Case {
  const char* line;
  bool accepted;
};

// Asks for printer 5 in every case and starts each with a fresh profile, so credentials found
// after a refusal can only come from the refused answer.
void run_table(PrinterProtocol protocol, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    PrinterProfile profile;
    EXPECT_EQ(answer(c.line, 5, protocol, profile), c.accepted) << c.line;
    if (!c.accepted) {
      EXPECT_TRUE(profile.api_key.empty() && profile.access_code.empty() &&
                  profile.http_username.empty() && profile.http_password.empty())
          << "a refused answer left credentials behind: " << c.line;
    }
  }
}

const std::string fingerprint(64, 'a');

}  // namespace

// Checks the frame around the credentials, using OctoPrint's api_key mode. The id is compared as a
// number, so 5.0 matches 5 but the string "5" does not. Blanks around the object and a trailing
// carriage return are tolerated, other text after it is not. Field names are matched by case, and
// skip set to true turns down even a complete key.
TEST(CredentialResponse, AnswerFrame) {
  run_table(PrinterProtocol::octoprint,
            {
                {R"({"printer_id":5,"mode":"api_key","api_key":"K"})", true},
                {R"({"printer_id":5.0,"skip":false,"mode":"api_key","api_key":"K"})", true},
                {R"(  {"printer_id":5,"mode":"api_key","api_key":"K"}  )", true},
                {"{\"printer_id\":5,\"mode\":\"api_key\",\"api_key\":\"K\"}\r", true},
                {R"({"printer_id":6,"mode":"api_key","api_key":"K"})", false},
                {R"({"printer_id":"5","mode":"api_key","api_key":"K"})", false},
                {R"({"mode":"api_key","api_key":"K"})", false},
                {R"({"printer_id":5,"skip":true,"mode":"api_key","api_key":"K"})", false},
                {R"({"printer_id":5,"mode":"api_key","api_key":"K"} x)", false},
                {R"({"printer_id":5,"mode":"api_key","api_key":"K"}{})", false},
                {R"({"printer_id":5,"mode":"api_key","api_key":)", false},
                {R"([{"printer_id":5,"mode":"api_key","api_key":"K"}])", false},
                {R"({"printer_id":5,"Mode":"api_key","api_key":"K"})", false},
                {R"({"printer_id":5,"mode":"api_key","api_key":7})", false},
                {"", false},
            });
}

// An access code is exactly eight letters or digits: seven, nine and a hyphen among eight are all
// refused. The mode has to be bambu; access_code, the mode Elegoo uses for the same field, does
// not pass.
TEST(CredentialResponse, Bambu) {
  run_table(PrinterProtocol::bambu_lan,
            {
                {R"({"printer_id":5,"mode":"bambu","access_code":"A1b2C3d4"})", true},
                {R"({"printer_id":5,"mode":"bambu","access_code":"A1b2C3d"})", false},
                {R"({"printer_id":5,"mode":"bambu","access_code":"A1b2C3d45"})", false},
                {R"({"printer_id":5,"mode":"bambu","access_code":"A1b2-3d4"})", false},
                {R"({"printer_id":5,"mode":"access_code","access_code":"A1b2C3d4"})", false},
                {R"({"printer_id":5,"mode":"bambu"})", false},
            });
  PrinterProfile profile;
  ASSERT_TRUE(answer(R"({"printer_id":5,"mode":"bambu","access_code":"12345678"})", 5,
                     PrinterProtocol::bambu_lan, profile));
  EXPECT_EQ(profile.access_code, "12345678");
  EXPECT_TRUE(profile.api_key.empty());
}

// Here an access code may have 1 to 128 characters, and the test sits on both sides of the upper
// limit. The \t in the raw string reaches the parser as a JSON escape and decodes to a tab, which
// is refused.
TEST(CredentialResponse, ElegooCc2) {
  const std::string longest(128, 'c');
  run_table(PrinterProtocol::elegoo_cc2,
            {
                {R"({"printer_id":5,"mode":"access_code","access_code":"123456"})", true},
                {(R"({"printer_id":5,"mode":"access_code","access_code":")" + longest + R"("})").c_str(), true},
                {(R"({"printer_id":5,"mode":"access_code","access_code":")" + longest + R"(c"})").c_str(), false},
                {R"({"printer_id":5,"mode":"access_code","access_code":""})", false},
                {R"({"printer_id":5,"mode":"access_code","access_code":"ab\tc"})", false},
                {R"({"printer_id":5,"mode":"bambu","access_code":"12345678"})", false},
            });
  PrinterProfile profile;
  ASSERT_TRUE(answer(R"({"printer_id":5,"mode":"access_code","access_code":"123456"})", 5,
                     PrinterProtocol::elegoo_cc2, profile));
  EXPECT_EQ(profile.access_code, "123456");
  EXPECT_TRUE(profile.api_key.empty() && profile.http_password.empty());
}

TEST(CredentialResponse, AnycubicSigned) {
  auto line = [](const std::string& device_id, const std::string& print) {
    return R"({"printer_id":5,"mode":"anycubic_mqtt","username":"user","password":"pass",)"
           R"("device_id":")" + device_id + R"(","fingerprint":")" + print + R"("})";
  };
  // One upper-case digit among the 64 is enough to have an otherwise equal fingerprint refused.
  std::string upper = fingerprint;
  upper[10] = 'A';
  const std::string ok = line("dev_01-X", fingerprint);
  const std::string upper_hex = line("dev_01-X", upper);
  const std::string short_print = line("dev_01-X", fingerprint.substr(1));
  const std::string dotted_id = line("dev.01", fingerprint);
  const std::string long_id = line(std::string(65, 'd'), fingerprint);
  const std::string longest_id = line(std::string(64, 'd'), fingerprint);
  const std::string no_user =
      R"({"printer_id":5,"mode":"anycubic_mqtt","password":"pass","device_id":"d","fingerprint":")" +
      fingerprint + R"("})";
  const std::string wrong_mode =
      R"({"printer_id":5,"mode":"api_key","api_key":"k","username":"u","password":"p","device_id":"d","fingerprint":")" +
      fingerprint + R"("})";
  run_table(PrinterProtocol::anycubic_kobra_signed,
            {{ok.c_str(), true},
             {longest_id.c_str(), true},
             {upper_hex.c_str(), false},
             {short_print.c_str(), false},
             {dotted_id.c_str(), false},
             {long_id.c_str(), false},
             {no_user.c_str(), false},
             {wrong_mode.c_str(), false}});

  PrinterProfile profile;
  ASSERT_TRUE(answer(ok, 5, PrinterProtocol::anycubic_kobra_signed, profile));
  EXPECT_EQ(profile.http_username, "user");
  EXPECT_EQ(profile.http_password, "pass");
  // For this protocol the device id is stored in api_key and the fingerprint in access_code, so
  // code that reads those fields has to look at the protocol first.
  EXPECT_EQ(profile.api_key, "dev_01-X");
  EXPECT_EQ(profile.access_code, fingerprint);
}

TEST(CredentialResponse, PrusaLinkAndOctoPrint) {
  const std::string long_key(129, 'k');
  const std::string too_long = R"({"printer_id":5,"mode":"api_key","api_key":")" + long_key + R"("})";
  // PrusaLink takes two modes, api_key and digest, while OctoPrint below refuses the same digest
  // answer that passes here. A key of 129 characters is one too many.
  run_table(PrinterProtocol::prusalink,
            {
                {R"({"printer_id":5,"mode":"api_key","api_key":"abc"})", true},
                {R"({"printer_id":5,"mode":"digest","username":"maker","password":"s3cret"})", true},
                {R"({"printer_id":5,"mode":"digest","username":"maker"})", false},
                {R"({"printer_id":5,"mode":"basic","username":"maker","password":"s3cret"})", false},
                {R"({"printer_id":5,"mode":"api_key"})", false},
                {too_long.c_str(), false},
            });
  run_table(PrinterProtocol::octoprint,
            {
                {R"({"printer_id":5,"mode":"api_key","api_key":"abc"})", true},
                {R"({"printer_id":5,"mode":"digest","username":"maker","password":"s3cret"})", false},
            });

  PrinterProfile digest;
  // Starts with the opposite value, so the check below passes only if the answer sets the mode: 1
  // for digest and, further down, 0 for an API key.
  digest.http_auth_mode = 0;
  ASSERT_TRUE(answer(R"({"printer_id":5,"mode":"digest","username":"maker","password":"s3cret"})", 5,
                     PrinterProtocol::prusalink, digest));
  EXPECT_EQ(digest.http_auth_mode, 1);
  EXPECT_EQ(digest.http_username, "maker");
  EXPECT_EQ(digest.http_password, "s3cret");

  PrinterProfile key;
  key.http_auth_mode = 1;
  ASSERT_TRUE(answer(R"({"printer_id":5,"mode":"api_key","api_key":"abc"})", 5,
                     PrinterProtocol::prusalink, key));
  EXPECT_EQ(key.http_auth_mode, 0);
  EXPECT_EQ(key.api_key, "abc");
}

TEST(CredentialResponse, LongLinesAreRefusedAndReadToTheirEnd) {
  const std::string valid = R"({"printer_id":5,"mode":"api_key","api_key":"abc"})";
  std::string longest = valid;
  // Trailing blanks count towards the length but do not spoil the JSON: this line is exactly at
  // the limit and still accepted, and the next one fails by a single blank.
  longest.resize(desktop::credential_answer_max_bytes, ' ');
  std::string one_over = valid;
  one_over.resize(desktop::credential_answer_max_bytes + 1, ' ');
  // A refused line's tail would otherwise be read as the next prompt's answer.
  std::string hiding = std::string(5000, ' ') + valid;

  Input input;
  ASSERT_TRUE(input.ok());
  // Five lines for five calls, with a valid one after each refused one. If the reader left the
  // tail of a refused line behind, the following call would take that tail as its line and the
  // later answers would shift by one.
  input.write(longest + "\n" + one_over + "\n" + valid + "\n" + hiding + "\n" + valid + "\n");
  input.close_writer();
  const PrinterProtocol octoprint = PrinterProtocol::octoprint;
  PrinterProfile p1, p2, p3, p4, p5;
  EXPECT_TRUE(desktop::credential_response(input.fd(), 5, octoprint, p1, keep_reading));
  EXPECT_FALSE(desktop::credential_response(input.fd(), 5, octoprint, p2, keep_reading));
  EXPECT_TRUE(desktop::credential_response(input.fd(), 5, octoprint, p3, keep_reading));
  EXPECT_FALSE(desktop::credential_response(input.fd(), 5, octoprint, p4, keep_reading));
  EXPECT_TRUE(desktop::credential_response(input.fd(), 5, octoprint, p5, keep_reading));
  EXPECT_EQ(p5.api_key, "abc");
  // End of input: no answer.
  PrinterProfile p6;
  // Also shows that no line is left over: had the tail of the long line passed as an answer, the
  // last valid line would still be waiting for this call.
  EXPECT_FALSE(desktop::credential_response(input.fd(), 5, octoprint, p6, keep_reading));
}

TEST(CredentialResponse, EachReaderTakesOnlyItsOwnLine) {
  Input input;
  ASSERT_TRUE(input.ok());
  // Both answers are in the pipe at once. A reader that fetched ahead past the first newline would
  // leave nothing in the descriptor for the second call.
  input.write(R"({"printer_id":1,"mode":"bambu","access_code":"AAAA1111"})"
              "\n"
              R"({"printer_id":2,"mode":"api_key","api_key":"second"})");  // last line, no newline
  // With no newline after it, the second answer is ended by the end of input, so the writer must
  // be closed before it is read.
  input.close_writer();
  PrinterProfile first, second;
  EXPECT_TRUE(desktop::credential_response(input.fd(), 1, PrinterProtocol::bambu_lan, first,
                                           keep_reading));
  EXPECT_TRUE(desktop::credential_response(input.fd(), 2, PrinterProtocol::prusalink, second,
                                           keep_reading));
  EXPECT_EQ(first.access_code, "AAAA1111");
  EXPECT_EQ(second.api_key, "second");
}

TEST(CredentialResponse, StopEndsABlockedReadPromptly) {
  Input input;  // the write end stays open and silent, as a parent that never answers
  ASSERT_TRUE(input.ok());
  std::atomic<bool> stop{false};
  PrinterProfile profile;
  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop = true;
  });
  const bool got = desktop::credential_response(input.fd(), 5, PrinterProtocol::octoprint, profile,
                                                stop);
  const auto waited = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_FALSE(got);
  // The limit includes the 150 ms before the flag was set, so the reader has about 850 ms to
  // notice it, with nothing arriving on the pipe to wake it.
  EXPECT_LT(waited, std::chrono::milliseconds(1000));

  // A stop already set consumes nothing; the line is still there for a later reader.
  input.write(R"({"printer_id":5,"mode":"api_key","api_key":"abc"})" "\n");
  EXPECT_FALSE(desktop::credential_response(input.fd(), 5, PrinterProtocol::octoprint, profile,
                                            stop));
  EXPECT_TRUE(desktop::credential_response(input.fd(), 5, PrinterProtocol::octoprint, profile,
                                           keep_reading));
}

namespace {

// Does the same as answer() for PrusaLink, but through read_credential_answer with a signal that
// is never raised. This keeps ask_again and refused apart, which the bool form both reports as
// false.
desktop::CredentialAnswer signalled_answer(const std::string& line, PrinterProfile& profile) {
  Input input;
  if (!input.ok()) return desktop::CredentialAnswer::refused;
  input.write(line + "\n");
  input.close_writer();
  const desktop::StopSignal stop;
  return desktop::read_credential_answer(input.fd(), 5, PrinterProtocol::prusalink, profile, stop);
}

std::string digest_line(const std::string& username) {
  return R"({"printer_id":5,"mode":"digest","username":")" + username +
         R"(","password":"s3cret"})";
}

}  // namespace

// The PrusaLink client takes Digest user names of at most 64 bytes: a longer
// one is asked for again at the prompt instead of failing the connection.
TEST(CredentialResponse, DigestUserNameLongerThanThePrinterTakesIsAskedForAgain) {
  using desktop::CredentialAnswer;
  struct Case {
    std::size_t username_bytes;
    CredentialAnswer outcome;
  };
  // Lengths on each side of both limits: 64 bytes is still accepted, 65 and 128 are asked for
  // again, and 129 is refused outright, as is an empty name.
  const Case cases[] = {
      {1, CredentialAnswer::accepted},   {64, CredentialAnswer::accepted},
      {65, CredentialAnswer::ask_again}, {128, CredentialAnswer::ask_again},
      {129, CredentialAnswer::refused},  {0, CredentialAnswer::refused},
  };
  for (const Case& c : cases) {
    const std::string line = digest_line(std::string(c.username_bytes, 'u'));
    PrinterProfile profile;
    EXPECT_EQ(signalled_answer(line, profile), c.outcome) << c.username_bytes << " bytes";
    PrinterProfile plain;
    EXPECT_EQ(answer(line, 5, PrinterProtocol::prusalink, plain),
              c.outcome == CredentialAnswer::accepted)
        << c.username_bytes << " bytes";
    if (c.outcome == CredentialAnswer::accepted) {
      EXPECT_EQ(profile.http_username.size(), c.username_bytes);
      EXPECT_EQ(profile.http_auth_mode, 1);
    } else {
      EXPECT_TRUE(profile.http_username.empty() && profile.http_password.empty() &&
                  plain.http_username.empty() && plain.http_password.empty())
          << "an answer not taken left credentials behind: " << c.username_bytes << " bytes";
    }
  }
  // The same limits hold for nothing but Digest: an API key may be 128 bytes.
  PrinterProfile key;
  EXPECT_EQ(signalled_answer(R"({"printer_id":5,"mode":"api_key","api_key":")" +
                                 std::string(128, 'k') + R"("})",
                             key),
            CredentialAnswer::accepted);
}

TEST(CredentialResponse, RaisedStopSignalWakesASleepingReaderAtOnce) {
  Input input;  // open and silent, as a parent that never answers
  ASSERT_TRUE(input.ok());
  desktop::StopSignal stop;
  ASSERT_GE(stop.fd(), 0);
  PrinterProfile profile;
  // Written by the stopper before raise() and read here only after join(), so the two threads
  // never touch it at the same time.
  std::chrono::steady_clock::time_point raised;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    raised = std::chrono::steady_clock::now();
    stop.raise();
  });
  const desktop::CredentialAnswer got =
      desktop::read_credential_answer(input.fd(), 5, PrinterProtocol::octoprint, profile, stop);
  // Taken before the join, so the time the other thread needs to finish is not counted as waking
  // time.
  const auto woke = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_EQ(got, desktop::CredentialAnswer::refused);
  // Counted from just before raise() and twenty times tighter than the whole second the atomic
  // flag gets above, so a reader that looked for the signal only a few times a second would miss
  // it.
  EXPECT_LT(woke - raised, std::chrono::milliseconds(50));

  // A raised signal stays raised and consumes nothing.
  input.write(R"({"printer_id":5,"mode":"api_key","api_key":"abc"})" "\n");
  EXPECT_EQ(desktop::read_credential_answer(input.fd(), 5, PrinterProtocol::octoprint, profile, stop),
            desktop::CredentialAnswer::refused);
  // The refused call left the line in the pipe, so a reader whose flag is not raised still gets
  // it.
  EXPECT_TRUE(desktop::credential_response(input.fd(), 5, PrinterProtocol::octoprint, profile,
                                           keep_reading));
}
