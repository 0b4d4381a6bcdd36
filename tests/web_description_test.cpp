// What the web page's live description says of the screen over a whole
// show, natively and in virtual time: the credits, the thank-you message
// and the DOS screen, each while it is readable, and nothing between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/web/description.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

// The description at each retrace and mode set, whenever it changed, with
// the virtual time it changed at.
class Describer final : public pc::Host {
 public:
  struct Change {
    double ms;
    std::string text;
  };
  void OnRetrace(pc::Machine& machine) override { Look(machine); }
  void OnModeSet(pc::Machine& machine) override { Look(machine); }
  void Look(const pc::Machine& machine) {
    std::string text = description_.Describe(machine);
    if (changes_.empty() || changes_.back().text != text)
      changes_.push_back({static_cast<double>(machine.now()) / 1e6, std::move(text)});
  }
  const std::vector<Change>& changes() const { return changes_; }

 private:
  web::ScreenDescription description_;
  std::vector<Change> changes_;
};

const std::string kCredits =
    "I'm Dorvan Halm\nI want to send\na BIG thanks to\nWUM,\nT\u00e9vor Brunk,\n"
    "DJ Rilbar, Glimph\nand K-Vos for\nsupporting me !";

std::vector<std::string> Texts(const std::vector<Describer::Change>& changes) {
  std::vector<std::string> texts;
  for (const auto& change : changes)
    texts.push_back(change.text);
  return texts;
}

TEST(WebDescription, SaysEachTextWhileItIsReadableAndNothingBetween) {
  pc::BufferSink out;
  Describer host;
  pc::Machine machine(pc::MachineConfig{}, out, nullptr, &host);
  machine.Run(ShowMain);
  host.Look(machine);  // the screen the program left
  const auto& changes = host.changes();
  // The credits grow as the BIOS draws them, line by line, within the
  // panel's first frames; then each text stands until its fade takes it
  // below readable.
  ASSERT_GE(changes.size(), 6u);
  size_t credits = 0;
  while (credits < changes.size() && changes[credits].text != kCredits)
    ++credits;
  ASSERT_LT(credits, changes.size()) << "the credits were never whole";
  EXPECT_LT(changes[credits].ms, 100);
  for (size_t i = 0; i < credits; ++i)
    EXPECT_EQ(kCredits.rfind(changes[i].text, 0), 0u)
        << "not a start of the credits: " << changes[i].text;
  const std::vector<std::string> texts = Texts(changes);
  const std::vector<std::string> rest(texts.begin() + static_cast<long>(credits), texts.end());
  EXPECT_EQ(rest, (std::vector<std::string>{kCredits, "", "Thank You for using ZQ !", "",
                                            "Tolmerix\nC:\\>"}));
  // The thank-you message reads only while its fades leave it readable.
  EXPECT_GT(changes[credits + 2].ms, 8000);
  EXPECT_LT(changes[credits + 3].ms, 12000);
}

}  // namespace
