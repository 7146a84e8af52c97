#include <gtest/gtest.h>

#include <sys/stat.h>

// Every test of this program makes what it makes, for other users too, under
// the umask 022, as the modes the tests state assume, whatever umask the run
// was started with: a hardened superuser's 077 would keep every other user
// out of each folder a test makes. A test that judges another umask sets it
// itself; the run's own is put back once every test has run.
namespace tavrolin::test_support::umask_of_the_tests_cpp {

class UmaskOfTheTests : public ::testing::Environment {
public:
    void SetUp() override { started_with_ = ::umask(022); }
    void TearDown() override { ::umask(started_with_); }

private:
    mode_t started_with_ = 022;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new UmaskOfTheTests);

}  // namespace tavrolin::test_support::umask_of_the_tests_cpp
