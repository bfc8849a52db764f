#include "app/process/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace app {
namespace {

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  bool attributes_ready = false;
  bool actions_ready = false;

  ~SpawnSetup() {
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

int prepare(SpawnSetup& setup, int child_input, int child_output, const std::filesystem::path& working_directory) {
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return rc;
  setup.attributes_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
  setup.actions_ready = true;

  // The app ignores SIGPIPE, and an ignored signal survives exec: give the
  // child the default back, and a clear signal mask whatever thread spawns.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t mask;
  sigemptyset(&mask);
  int rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &mask);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&setup.attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }
  // The child keeps exactly its three standard descriptors: whatever else
  // the app holds open (the display connection, other children's pipes,
  // descriptors it inherited itself) is closed before the exec.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, child_input, STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, child_output, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, working_directory.c_str());
  return rc;
}

}  // namespace

int spawn_child(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::filesystem::path& working_directory, SpawnedChild& child) {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return errno;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const int error = errno;
    close_quietly(input[0]);
    close_quietly(input[1]);
    return error;
  }

  int rc = 0;
  // Only our end may be non-blocking: the child reads its end as it likes.
  const int flags = ::fcntl(input[1], F_GETFL);
  if (flags < 0 || ::fcntl(input[1], F_SETFL, flags | O_NONBLOCK) != 0) rc = errno;

  pid_t pid = -1;
  if (rc == 0) {
    SpawnSetup setup;
    rc = prepare(setup, input[0], output[1], working_directory);
    if (rc == 0) {
      std::vector<std::string> words;
      words.reserve(arguments.size() + 1);
      words.push_back(executable.string());
      words.insert(words.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      rc = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    }
  }

  close_quietly(input[0]);
  close_quietly(output[1]);
  if (rc != 0) {
    close_quietly(input[1]);
    close_quietly(output[0]);
    return rc;
  }
  child.pid = pid;
  child.input = input[1];
  child.output = output[0];
  return 0;
}

}  // namespace app
