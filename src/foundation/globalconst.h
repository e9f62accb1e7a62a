#pragma once
// Program-wide constants. Values the protocol fixes are marked so; the rest are ours.
#include <QString>

namespace GlobalConst {

inline const QString VerAbbr = QStringLiteral("KVZ");
inline const QString VersionText = QStringLiteral("1.0.17.q");
inline const QString AppNameViewer = QStringLiteral("KVZ Viewer");

// Numeric version of every record, version exchange and transport greeting.
constexpr int VersionNumber = 70250;
constexpr int BetaNumber = 17;
constexpr int ProtocolVersion = 7;

// Texts of bool fields in XML records (case-sensitive on read).
inline const QString sTrue = QStringLiteral("true");
inline const QString sFalse = QStringLiteral("false");

// Default key for passwords at rest (base64 of 32 bytes). It is only the default
// of a setting: KVZ_STORE_KEY (base64 of 32 bytes) replaces it when set and valid.
inline const QString SimpleCryptKey = QStringLiteral("LPqNfvHP4+C9Ae9rwIym6gxWlYc3a+h1efDrkf7KS90=");

// Fixed ASCII phrase of 13 characters that proves the session key when a channel opens.
inline const QString R_AUTH_TEST_PHRASE = QStringLiteral("kvz-auth-test");

// Port of the ID relay servers, public and custom (the protocol's).
constexpr int OrvendelIdPort = 5655;

// Host name of the public ID relay server (the default of TIdRelayEndpoints).
inline const QString IdServerAddress = QStringLiteral("id.example.net");

inline const QString MainSiteUrl = QStringLiteral("https://www.example.net");
inline const QString SiteUrlTitle = QStringLiteral("www.example.net");
inline const QString LinkOnlineHelp = QStringLiteral("https://www.example.net/support/help/");
inline const QString OrvendelIdHelpUrl = QStringLiteral("https://www.example.net/orvendel-id/");
inline const QString EulaResPath = QStringLiteral(":/other/other/eula_kvz.txt");
// The edition's English translation, loaded at start-up.
inline const QString TranslationResPath = QStringLiteral(":/i18n/kvz/viewer_kvz_en.qm");

} // namespace GlobalConst
