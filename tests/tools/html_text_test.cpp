#include "tools/html_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tarnix::tools {
namespace {

TEST(HtmlText, Steps) {
  struct Case {
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"<p>a</p><p>b</p>", "a\n\nb"},
      {"<script>x()</script>Hi", "Hi"},
      {"x &amp;lt; y", "x &lt; y"},
      {"<b>bold</b>", "bold"},
      // Hidden elements: any case, attributes, space before ">", the nearest
      // closing tag of any of the five kinds.
      {"<SCRIPT type=\"x\">a</script >b", "b"},
      {"<style>p{}</STYLE>b", "b"},
      {"<head><title>T</title></head><body>x</body>", "x"},
      {"<script>a</style>b</script>c", "bc"},
      {"<svg><path d=\"M0\"/></svg>ok", "ok"},
      {"<noscript>n</noscript>y", "y"},
      {"<script>\nmulti\nline\n</script>z", "z"},
      {"<header>x</header>", "x"},
      {"<scripts>x</scripts>", "x"},
      {"<script>never closed", "never closed"},
      {"<!-- c -->x<!--\nmore\n-->y", "xy"},
      {"a<!-- b", "a<!-- b"},
      {"<script>a</script><!--c-->d<script>e", "de"},
      // Block tags and line breaks; other tags go, also across lines.
      {"<ul><li>one</li><li>two</li></ul>", "one\n\ntwo"},
      {"a<br>b<BR/>c", "a\nb\nc"},
      {"<h1>T</h1><p class=\"x\">body</p>", "T\n\nbody"},
      {"<table><tr><td>1</td><td>2</td></tr></table>", "12"},
      {"<pre>code</pre>", "code"},
      {"see <a\nhref=\"/x\">the link</a>.", "see the link."},
      {"<pa>x</pa>", "x"},
      // Six entities, "&amp;" last; no others.
      {"&nbsp;&lt;&gt;&quot;&#39;&amp;&copy;", "<>\"'&&copy;"},
      {"&amp;nbsp;", "&nbsp;"},
      // Blank lines collapse, also with Unicode white space; ends trimmed.
      {"a\n   \n\n  b", "a\n\nb"},
      {"a\n\u00a0\n\u3000b", "a\n\nb"},
      {"\u3000 x \u00a0", "x"},
      {"a\nb", "a\nb"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

// A script that is never closed, followed by many comments: each comment is
// still removed, and the page is read once rather than once per comment.
TEST(HtmlText, UnclosedScriptBeforeManyComments) {
  std::string html;
  std::string expected;
  for (int i = 0; i < 100'000; ++i) {
    html += "<script>x<!--y-->";
    expected += "x";
  }
  EXPECT_EQ(html_to_text(html), expected);
}

}  // namespace
}  // namespace tarnix::tools
