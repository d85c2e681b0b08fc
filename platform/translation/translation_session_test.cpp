// Against the real Apertium pipeline of the English to Spanish pair.
#include "platform/translation/translation_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/run_loop.h"

namespace translation_service {
namespace {

// Runs the main run loop until the callback has fired or 60 seconds pass, so answers posted to the
// main queue arrive while the test waits; with no answer it returns a failure whose error reads
// "no answer".
template <typename T>
Result<T> wait(std::function<void(std::function<void(Result<T>)>)> call) {
  std::optional<Result<T>> got;
  call([&](Result<T> r) { got = std::move(r); });
  foundation::RunLoop::main().runUntil([&] { return got.has_value(); }, std::chrono::seconds(60));
  return got.value_or(Result<T>{std::nullopt, "no answer"});
}

TEST(TranslationSession, TranslatesMarkedTextKeepingItsLinks) {
  auto session = TranslationSession::make("en", "es");
  auto answer = wait<AttributedText>([&](auto done) {
    // The middle run carries a link, and the check below needs that link to stay on the translated
    // words.
    session->translate(AttributedText{{"I have a ", ""}, {"red car", "vc-piece:0"}, {".", ""}}, done);
  });
  ASSERT_TRUE(answer.value) << answer.error;
  ASSERT_EQ(answer.value->size(), 3u);
  EXPECT_EQ((*answer.value)[1].link, "vc-piece:0");
  EXPECT_EQ((*answer.value)[1].text, "coche rojo");
  auto plain = wait<std::string>([&](auto done) { session->translate(std::string("The dog is big."), done); });
  EXPECT_EQ(plain.value, "El perro es grande.");
  auto batch = wait<std::vector<Response>>([&](auto done) {
    // An empty text is sent as well; for it the test checks only that its identifier comes back in
    // its place.
    session->translations({{"The cat.", "0"}, {"", "1"}}, done);
  });
  ASSERT_TRUE(batch.value) << batch.error;
  EXPECT_EQ((*batch.value)[0].targetText, "El gato.");
  EXPECT_EQ((*batch.value)[1].clientIdentifier, "1");
}

TEST(TranslationSession, APairThatIsNotInstalledFailsItsRequests) {
  auto session = TranslationSession::make("en", "ca");
  auto answer = wait<std::string>([&](auto done) { session->translate(std::string("The dog."), done); });
  EXPECT_FALSE(answer.value);
  // The error text is checked as well as the missing value, so the pair fails because it is
  // missing and not for some other reason.
  EXPECT_NE(answer.error.find("not installed"), std::string::npos);
}

TEST(TranslationSession, APipelineThatDiesFailsOneRequestAndStartsAgain) {
  // A mode whose pipeline answers once and then exits, as a crashing stage would.
  auto folder = std::filesystem::temp_directory_path() / ("velto-dying-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The stage reads 4 bytes, one request of three letters with its closing NUL, and then exits, so
  // the second request finds the pipeline dead.
  std::ofstream(folder / "stage") << "#!/bin/sh\nhead -c 4 | tr a-z A-Z\n";
  std::filesystem::permissions(folder / "stage", std::filesystem::perms::owner_all);
  std::ofstream(folder / "eng-spa.mode") << (folder / "stage").string() << "\n";
  // The variable is set before the session is made and removed once the test ends, so the other
  // tests see the installed modes.
  setenv("VELTO_APERTIUM_MODES", folder.c_str(), 1);
  auto session = TranslationSession::make("en", "es");
  EXPECT_EQ(session->translateStream("abc").value, "ABC");
  EXPECT_FALSE(session->translateStream("def").value);
  // The third request passes only if the session starts the pipeline again after the failed one.
  EXPECT_EQ(session->translateStream("ghi").value, "GHI");
  unsetenv("VELTO_APERTIUM_MODES");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace translation_service
