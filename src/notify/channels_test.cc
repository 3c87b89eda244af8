#include "notify/channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace backup_monitor {
namespace {

// Dispatch and backup-monitor-check skip a channel that the table calls off, so the table must
// call a channel on exactly when the channel itself would send. Peers are a loopback port where
// nothing listens: a channel that tries fails at once, one that is off reports success.
// E-mail to a loopback port where nothing listens.
EmailConfig Email(std::string host, std::string sender, std::string receiver) {
  return {.Host = std::move(host),
          .Port = "9",
          .SenderEmail = std::move(sender),
          .SMTPPassword = "pw",
          .Receiver = std::move(receiver),
          .CC = ""};
}

TEST(ChannelsTest, TheTableSwitchesAChannelOnExactlyWhenItWouldSend) {
  struct Case {
    std::string name;
    std::vector<std::string> webhooks;
    EmailConfig email;
    bool discord_on;
    bool email_on;
  };
  const std::vector<Case> cases = {
      {"nothing configured", {}, {}, false, false},
      {"one webhook", {"http://127.0.0.1:9/api/webhooks/1/tok"}, {}, true, false},
      {"e-mail without host", {}, Email("", "m@x", "r@x"), false, false},
      {"e-mail without sender", {}, Email("127.0.0.1", "", "r@x"), false, false},
      // On, and then refused by the channel for the missing receiver.
      {"e-mail without receiver", {}, Email("127.0.0.1", "m@x", ""), false, true},
      {"e-mail complete", {}, Email("127.0.0.1", "m@x", "r@x"), false, true},
  };
  const NotificationTexts texts{"title", "description", "subject", "<p>body</p>"};
  for (const Case& c : cases) {
    Config cfg;
    cfg.Notify.DiscordWebhookUrls = c.webhooks;
    cfg.Notify.Email = c.email;
    const std::vector<bool> want_on = {c.discord_on, c.email_on};
    ASSERT_EQ(Channels().size(), want_on.size());
    for (size_t i = 0; i < want_on.size(); ++i) {
      const Channel& channel = Channels()[i];
      SCOPED_TRACE(c.name + ", " + std::string(channel.label));
      EXPECT_EQ(channel.enabled(cfg), want_on[i]);
      EXPECT_EQ(channel.send_alert(cfg, texts).has_value(), !want_on[i]);
      EXPECT_EQ(channel.send_info(cfg, texts).has_value(), !want_on[i]);
    }
  }
}

}  // namespace
}  // namespace backup_monitor
