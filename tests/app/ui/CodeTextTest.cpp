/*
 * Checks how text with backtick spans becomes rich text, by letting a QTextDocument parse the
 * result and reading back what it holds, so no test depends on the exact HTML. runsOf() flattens
 * the document into pieces of text, each with a fixed-pitch flag, for comparison with an expected
 * list. The screenshot test instead puts the text in a real label and saves a picture.
 */
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/CodeText.h"

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

struct TextRun {
  QString text;
  bool monospace;
  bool operator==(const TextRun&) const = default;
};

// GoogleTest finds this printer through the argument's namespace, so it must stay in the namespace
// of TextRun; failures then show the text and the flag.
void PrintTo(const TextRun& run, std::ostream* out) {
  *out << '"' << run.text.toStdString() << '"' << (run.monospace ? " mono" : "");
}

// The runs a label would show for `html`: text and whether it is set in the fixed-pitch family.
std::vector<TextRun> runsOf(const QString& html) {
  QTextDocument document;
  // Plays the part of the label's font. Text without a font of its own has no families in its
  // format, so only spans that name the family count as monospaced below.
  document.setDefaultFont(Theme::font(TextStyle::body));
  document.setHtml(html);
  const QString mono = Theme::monospaceFont(TextStyle::body).family();
  std::vector<TextRun> runs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    // A block boundary belongs to no fragment. It is added as a run of its own, so an unwanted
    // paragraph makes a comparison fail.
    if (block != document.begin()) runs.push_back({QStringLiteral("\n"), false});
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QStringList families = fragment.charFormat().fontFamilies().toStringList();
      // Neighbouring text with the same format is one fragment, which is why two touching code
      // spans come back as a single run.
      runs.push_back({fragment.text(), families.contains(mono)});
    }
  }
  return runs;
}

TEST(CodeTextTest, CodeSpansAreMonospacedAndTheRestKeepsTheLabelsFont) {
  EXPECT_EQ(runsOf(codeText(QStringLiteral("Mount with `nobrowse` so it stays hidden"))),
            (std::vector<TextRun>{{QStringLiteral("Mount with "), false},
                              {QStringLiteral("nobrowse"), true},
                              {QStringLiteral(" so it stays hidden"), false}}));
  EXPECT_EQ(runsOf(codeText(QStringLiteral("`a``b`"))),
            (std::vector<TextRun>{{QStringLiteral("ab"), true}}));  // two spans, nothing between
}

TEST(CodeTextTest, MarkupInTheTextShowsAsTyped) {
  const QString typed = QStringLiteral("<b>x</b>& `<i>y</i>&amp;` z");
  const auto runs = runsOf(codeText(typed));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (TextRun{QStringLiteral("<b>x</b>& "), false}));
  // The typed entity must come back as the same five characters, so its ampersand has to be
  // escaped as well, inside a span as outside.
  EXPECT_EQ(runs[1], (TextRun{QStringLiteral("<i>y</i>&amp;"), true}));
  EXPECT_EQ(runs[2], (TextRun{QStringLiteral(" z"), false}));
}

TEST(CodeTextTest, LineBreaksAndRunsOfSpacesAreKept) {
  QTextDocument document;
  document.setHtml(codeText(QStringLiteral("first  line\nsecond `span\nacross` end")));
  // HTML by default folds two spaces, or a newline, into one blank, so both have to be preserved
  // explicitly.
  EXPECT_EQ(document.toPlainText(), QStringLiteral("first  line\nsecond span\nacross end"));
}

TEST(CodeTextTest, TextWithoutSpansOrEmptyStaysAsItIs) {
  for (const QString& text : {QStringLiteral("no spans"), QStringLiteral("a lone ` stays"), QStringLiteral("an empty `` pair stays")}) {
    EXPECT_EQ(runsOf(codeText(text)), (std::vector<TextRun>{{text, false}}));
  }
  // A lone backtick and the first of a pair do make a span: the pattern pairs them.
  EXPECT_EQ(runsOf(codeText(QStringLiteral("x ` and `` y"))),
            (std::vector<TextRun>{{QStringLiteral("x "), false}, {QStringLiteral(" and "), true}, {QStringLiteral("` y"), false}}));
  // QString treats null and empty as equal, so either result passes.
  EXPECT_EQ(codeText(QString()), QString());
}

TEST(CodeTextTest, Screenshot) {
  test::TestWindow window;
  auto* label = new QLabel(window.window.get());
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setFont(Theme::font(TextStyle::body));
  label->setText(codeText(QStringLiteral(
      "Hides the volume with `x-gvfs-hide` (macOS: `nobrowse`).\nEmpty pairs `` stay; <b>x</b>& too.")));
  window.layout->addWidget(label);
  ASSERT_TRUE(window.show());
  test::grabToScreenshot(*window.window, QStringLiteral("codeText"), QStringLiteral("caption"));
}

}  // namespace
}  // namespace tolvane::app
