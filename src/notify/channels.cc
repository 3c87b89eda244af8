#include "notify/channels.h"

#include <fmt/format.h>

#include <array>

#include "notify/discord.h"
#include "notify/email.h"

namespace backup_monitor {
namespace {

bool DiscordEnabled(const Config& cfg) { return !cfg.Notify.DiscordWebhookUrls.empty(); }

Status DiscordAlert(const Config& cfg, const NotificationTexts& texts) {
  return SendDiscord(cfg, texts.discordTitle, texts.discordDesc, "error");
}

Status DiscordInfo(const Config& cfg, const NotificationTexts& texts) {
  return SendDiscord(cfg, texts.discordTitle, texts.discordDesc, "info");
}

// Webhook URLs carry their tokens and are never shown: the webhooks are only counted.
std::string DiscordWebhooks(const Config& cfg) {
  const size_t n = cfg.Notify.DiscordWebhookUrls.size();
  return fmt::format("{} {}", n, n == 1 ? "webhook" : "webhooks");
}

bool EmailEnabled(const Config& cfg) {
  return !cfg.Notify.Email.Host.empty() && !cfg.Notify.Email.SenderEmail.empty();
}

// Alerts and status messages differ only in their texts.
Status EmailMessage(const Config& cfg, const NotificationTexts& texts) {
  return SendEmail(cfg, texts.emailSubject, texts.emailBody);
}

std::string EmailReceivers(const Config& cfg) {
  const EmailConfig& e = cfg.Notify.Email;
  return fmt::format("{}{}{}", e.Receiver, e.CC.empty() ? "" : ", cc ", e.CC);
}

// Everything but the password.
std::string EmailSettings(const Config& cfg) {
  const EmailConfig& e = cfg.Notify.Email;
  return fmt::format("{}:{} from {} to {}", e.Host, e.Port, e.SenderEmail, EmailReceivers(cfg));
}

constexpr std::array<Channel, 2> kChannels = {{
    {
        .log_name = "Discord",
        .label = "discord",
        .enabled = DiscordEnabled,
        .send_alert = DiscordAlert,
        .send_info = DiscordInfo,
        .off_reason = "no webhook configured",
        .settings = DiscordWebhooks,
        .destination = DiscordWebhooks,
    },
    {
        .log_name = "Email",
        .label = "e-mail",
        .enabled = EmailEnabled,
        .send_alert = EmailMessage,
        .send_info = EmailMessage,
        .off_reason = "notify.email.host or notify.email.sender_email is empty",
        .settings = EmailSettings,
        .destination = EmailReceivers,
    },
}};

}  // namespace

std::span<const Channel> Channels() { return kChannels; }

}  // namespace backup_monitor
