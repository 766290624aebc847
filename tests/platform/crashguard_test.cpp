// The crash guard's name at the end of a run: removed from the shared-memory folder once no other
// process has the semaphore open, kept while one does.
#include "platform/crashguard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(CrashGuardRelease, ANamedSemaphoreGoesWithItsLastUser) {
  // A name of this test's own: the program's guard may be open in another copy meanwhile.
  const std::string name = "/vantomir-test-guard-" + std::to_string(getpid());
  const fs::path file = "/dev/shm/sem." + name.substr(1);
  sem_t* mine = sem_open(name.c_str(), O_CREAT, 0600, 0);
  ASSERT_NE(mine, SEM_FAILED);
  ASSERT_TRUE(fs::exists(file));

  // Another process has it open: it stays.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sem_t* theirs = sem_open(name.c_str(), 0);
    char c = theirs == SEM_FAILED ? 'n' : 'y';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char opened = 0;
  ASSERT_EQ(read(ready[0], &opened, 1), 1);
  EXPECT_EQ(opened, 'y');
  EXPECT_FALSE(RemoveUnusedSemaphore(name));
  EXPECT_TRUE(fs::exists(file));
  (void)!write(done[1], "x", 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  // This process alone has it open: it goes, and this handle still works.
  EXPECT_TRUE(RemoveUnusedSemaphore(name));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(sem_post(mine), 0);
  sem_close(mine);
  // Gone already: nothing more to remove.
  EXPECT_FALSE(RemoveUnusedSemaphore(name));
}

}  // namespace
