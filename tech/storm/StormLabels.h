#pragma once
// The fixed texts of the secure channel that both ends must hold byte for byte: the label of
// the server's signature and the four labels of the key schedule. Changing any of them makes
// every client and server of an older build unable to talk to each other.

#include <cstddef>

inline constexpr char kStormSignatureLabel[] = "OXEL STORM SIGN.";
inline constexpr char kStormClientEncryptionLabel[] = "OXEL STORM CLIENT CIPHERKEY";
inline constexpr char kStormClientMacLabel[] = "OXEL STORM CLIENTMAC";
inline constexpr char kStormServerEncryptionLabel[] = "OXEL STORM SERVER CIPHERKEY";
inline constexpr char kStormServerMacLabel[] = "OXEL STORM SERVERMAC";

// Lengths on the wire, without the terminating zero.
inline constexpr size_t kStormSignatureLabelSize = sizeof(kStormSignatureLabel) - 1;
inline constexpr size_t kStormEncryptionLabelSize = sizeof(kStormClientEncryptionLabel) - 1;
inline constexpr size_t kStormMacLabelSize = sizeof(kStormClientMacLabel) - 1;

static_assert(kStormSignatureLabelSize == 16);
static_assert(kStormEncryptionLabelSize == 27 && sizeof(kStormServerEncryptionLabel) - 1 == 27);
static_assert(kStormMacLabelSize == 20 && sizeof(kStormServerMacLabel) - 1 == 20);
