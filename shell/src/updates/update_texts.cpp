/*
 * Maps each UpdateText to its Simplified or Traditional string according to the language's flag,
 * and builds the two multi-line dialog bodies from those pieces. The returned views point at
 * string literals, so they stay valid after the call.
 */
#include "updates/update_texts.h"

#include "common/flags.h"

namespace tovaren::updates {

// Reads use_traditional once through load(). Every text of a dialog built with the returned value
// then comes from the same script.
DialogLanguage DialogLanguage::current() { return DialogLanguage{use_traditional.load()}; }

std::string_view DialogLanguage::operator()(UpdateText text) const {
  struct Pair {
    std::string_view simplified, traditional;
  };
  // Each case lists both scripts, and this lambda keeps the one selected by the flag.
  auto pick = [this](Pair p) { return traditional ? p.traditional : p.simplified; };
  switch (text) {
    case UpdateText::Title: return pick({"衡枢更新", "衡樞更新"});
    case UpdateText::OfferFirst: return pick({"发现新版本", "發現新版本"});
    case UpdateText::OfferSecond: return pick({"当前", "目前"});
    case UpdateText::OfferThird: return pick({"将在后台下载，下载完再由你确认安装。", "將在背景下載，下載完再由你確認安裝。"});
    case UpdateText::OfferAccept: return pick({"下载更新", "下載更新"});
    case UpdateText::Decline: return pick({"稍后", "稍後"});
    case UpdateText::NoUpdate: return pick({"已经是最新版本。", "已經是最新版本。"});
    case UpdateText::InstallFirstLine: return pick({"新版已下载并通过验签。", "新版已下載並通過驗簽。"});
    case UpdateText::InstallSecondLine: return pick({"请确认排盘已保存，再安装并重启。", "請確認排盤已儲存，再安裝並重新啟動。"});
    case UpdateText::InstallAccept: return pick({"安装并重启", "安裝並重新啟動"});
    case UpdateText::InstallFailed: return pick({"更新未安装，仍可继续使用当前版本。", "更新未安裝，仍可繼續使用目前版本。"});
    case UpdateText::DownloadFailed: return pick({"更新未下载完成，仍可继续使用当前版本。", "更新未下載完成，仍可繼續使用目前版本。"});
    case UpdateText::CheckFailed: return pick({"暂时无法检查更新，请稍后再试。", "暫時無法檢查更新，請稍後再試。"});
  }
  // Reached only by a value outside the enumerators, and gives an empty view.
  return {};
}

// With announced "0.1.14" and running "0.1.13", the result is OfferFirst, " 0.1.14（", OfferSecond,
// " 0.1.13）。", a newline, then OfferThird.
std::string offer_text(DialogLanguage language, const std::string& announced, const std::string& running) {
  std::string text;
  text += language(UpdateText::OfferFirst);
  text += " " + announced + "（";
  text += language(UpdateText::OfferSecond);
  text += " " + running + "）。\n";
  text += language(UpdateText::OfferThird);
  return text;
}

std::string install_question_text(DialogLanguage language) {
  std::string text(language(UpdateText::InstallFirstLine));
  text += "\n";
  text += language(UpdateText::InstallSecondLine);
  return text;
}

}  // namespace tovaren::updates
