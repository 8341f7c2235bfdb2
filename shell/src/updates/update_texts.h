// Every text of the update dialogs, in Simplified and Traditional Chinese.
#pragma once

#include <string>
#include <string_view>

namespace tovaren::updates {

enum class UpdateText {
  Title,
  OfferFirst,
  OfferSecond,
  OfferThird,
  OfferAccept,
  Decline,
  NoUpdate,
  InstallFirstLine,
  InstallSecondLine,
  InstallAccept,
  InstallFailed,
  DownloadFailed,
  CheckFailed,
};

// The language of one dialog: read once from use_traditional when the dialog
// is built, so that a dialog never mixes the two scripts.
struct DialogLanguage {
  bool traditional = false;
  static DialogLanguage current();
  std::string_view operator()(UpdateText text) const;
};

std::string offer_text(DialogLanguage language, const std::string& announced, const std::string& running);
std::string install_question_text(DialogLanguage language);

}  // namespace tovaren::updates
