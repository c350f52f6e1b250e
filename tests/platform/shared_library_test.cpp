/*
 * Loads the C maths library, calls functions found in it by name, and checks that errors name the
 * missing library or function.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/shared_library.hpp"

using tarnix::platform::SharedLibrary;

TEST(SharedLibrary, LooksUpTypedFunctionsAndNamesWhatIsMissing) {
  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().message;
  auto cosine = libm->symbol<double(double)>("cos");
  ASSERT_TRUE(cosine) << cosine.error().message;
  EXPECT_EQ((*cosine)(0.0), 1.0);

  // Here the function type comes from the pointer being filled, whereas symbol needs it spelled
  // out.
  double (*floor_of)(double) = nullptr;
  ASSERT_TRUE(libm->bind(floor_of, "floor"));
  EXPECT_EQ(floor_of(2.5), 2.0);

  auto missing_symbol = libm->symbol<void()>("tarnix_no_such_function");
  ASSERT_FALSE(missing_symbol);
  EXPECT_NE(missing_symbol.error().message.find("tarnix_no_such_function"), std::string::npos)
      << missing_symbol.error().message;

  // A moved-from handle finds nothing, not even what the process has loaded.
  SharedLibrary moved = std::move(*libm);
  EXPECT_TRUE(moved.symbol<double(double)>("cos"));
  // In glibc a null handle passed to dlsym means the whole process, where cos could well be found,
  // so an emptied object must refuse before looking anything up.
  EXPECT_FALSE(libm->symbol<double(double)>("cos"));  // NOLINT(bugprone-use-after-move)

  auto missing = SharedLibrary::open("libtarnix-test-missing.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("libtarnix-test-missing.so.0"), std::string::npos)
      << missing.error().message;
}
