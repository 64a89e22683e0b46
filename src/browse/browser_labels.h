#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/localized.h"
#include "report/report_language.h"

namespace koru {

// The words of the browser, in both languages.
struct BrowserWords {
  Localized size{"Size", "大小"};
  Localized share{"Share", "占比"};
  Localized files{"Files", "文件数"};
  Localized category{"Category", "类别"};
  Localized name{"Name", "名称"};
  Localized physical{"physical", "物理"};
  Localized logical{"logical", "逻辑"};
  Localized physical_size{"Physical size", "物理大小"};
  Localized logical_size{"Logical size", "逻辑大小"};
  Localized sort_size{"size", "大小"};
  Localized sort_name{"name", "名称"};
  Localized sort_count{"count", "文件数"};
  Localized sorted_by{"sorted by", "排序"};
  Localized total{"Total", "合计"};
  Localized files_unit{"files", "个文件"};
  Localized key_hint{"?:help  q:quit", "?:帮助  q:退出"};
  Localized empty_directory{"(empty directory)", "（空目录）"};
  Localized read_error{"some entries could not be read", "部分条目无法读取"};
  Localized guarded{"do not delete by hand", "请勿手动删除"};
  Localized too_small{"Terminal too small: at least 40x10 is needed", "终端太小：至少需要 40x10"};
  Localized details_title{"Details", "详情"};
  Localized path{"Path", "路径"};
  Localized type{"Type", "类型"};
  Localized directory{"directory", "目录"};
  Localized regular_file{"regular file", "普通文件"};
  Localized other_file{"other (link, device, pipe or socket)", "其他（链接、设备、管道或套接字）"};
  Localized mount{"Mount", "挂载点"};
  Localized device{"Device", "设备"};
  Localized links{"Links", "链接数"};
  Localized counted_here{"its bytes count here", "其字节计在此处"};
  Localized counted_at{"its bytes count at", "其字节计在"};
  Localized counted_nowhere{"its bytes count at a name outside this tree",
                            "其字节计在本树之外的名称下"};
  Localized other_filesystem{"a mount point that was not entered", "未进入的挂载点"};
  Localized excluded{"left out of the walk", "未被遍历"};
  Localized close_hint{"i, Esc: close   q: quit", "i、Esc：关闭   q：退出"};
  Localized help_title{"Keys", "按键"};
  std::array<Localized, 26> help_lines{{
      {"Up, Down, k, j       move the selection", "Up、Down、k、j       移动选中项"},
      {"PageUp, PageDown     move by a screen", "PageUp、PageDown     翻一屏"},
      {"Home, End            first, last entry", "Home、End            第一项、最后一项"},
      {"Enter, Right, l      into the selected directory", "Enter、Right、l      进入选中的目录"},
      {"Backspace, Left, h   up to the parent directory", "Backspace、Left、h   返回上级目录"},
      {"s  n  c              sort by size, name, file count (again: reverse)",
       "s  n  c              按大小、名称、文件数排序（再按一次反向）"},
      {"a                    physical or logical size", "a                    物理或逻辑大小"},
      {"i                    details of the selected entry", "i                    选中项的详情"},
      {".                    hide or show names starting with a dot",
       ".                    隐藏或显示以点开头的名称"},
      {"/  n                 search the names, next match (Esc: end it)",
       "/  n                 搜索名称、下一个匹配（Esc：结束搜索）"},
      {"r                    walk the directory shown again",
       "r                    重新遍历当前目录"},
      {"m  M                 show, sort by the newest modification time below",
       "m  M                 显示、按其下最新修改时间排序"},
      {"d                    count the directories' own blocks too, as du does",
       "d                    同时计入目录本身占用的块（与 du 相同）"},
      {"?                    this help", "?                    本帮助"},
      {"q                    quit", "q                    退出"},
      {"", ""},
      {"Flags before a name:", "名称前的标记："},
      {"!  could not be read       >  other file system, not entered",
       "!  无法读取             >  其他文件系统，未进入"},
      {"@  not a regular file      H  hard link counted at another name",
       "@  非普通文件           H  硬链接，计在另一名称下"},
      {"A name that counts nowhere (H, @) has no share; H shows its size greyed.",
       "不计入的名称（H、@）没有占比；H 的大小以灰色显示。"},
      {"<  left out of the walk    #  do not delete by hand",
       "<  未被遍历             #  请勿手动删除"},
      {".  a directory below could not be read: the figures fall short",
       ".  其下有目录无法读取：数字偏小"},
      {"Directories count only the regular files below them, each file once.",
       "目录只统计其下的普通文件，每个文件只计一次。"},
      {"The browser never deletes or changes anything.", "浏览器从不删除或修改任何内容。"},
      {"Up, Down, PageUp, PageDown scroll the details and this help.",
       "Up、Down、PageUp、PageDown 滚动详情和本帮助。"},
      {"?, Esc: close", "?、Esc：关闭"},
  }};
  // files_unit after a count of one
  Localized file_unit{"file", "个文件"};
  // Between the parts of the footer.
  Localized separator{", ", "，"};
  // The mark of a view that scrolls.
  Localized more{"more", "更多"};
  // The size of an entry that holds none of its own.
  Localized no_bytes{"-", "-"};
  Localized search_prompt{"Search:", "搜索："};
  Localized no_match{"No match:", "未找到："};
  Localized dot_hidden{"names starting with a dot hidden", "已隐藏以点开头的名称"};
  // "incomplete:", then the count and the words of one directory or of more.
  Localized incomplete{"incomplete:", "不完整："};
  Localized unreadable_one{"directory could not be read", "个目录无法读取"};
  Localized unreadable_many{"directories could not be read", "个目录无法读取"};
  // While the directory is walked again; then, when that fails, the reason.
  Localized refreshing{"walking again:", "正在重新遍历："};
  Localized refresh_failed{"not refreshed:", "未刷新："};
  // For a tree read from an export file.
  Localized no_refresh{"a tree read from an export file cannot be walked again",
                       "从导出文件读取的树无法重新遍历"};
  // The column and the details' label.
  Localized modified{"Modified", "修改时间"};
  Localized sort_mtime{"modified", "修改时间"};
  // After a directory's time in the details.
  Localized newest_below{"(newest below)", "（其下最新）"};
  // The size kind of d, in the footer, and the details' label of that size.
  Localized physical_with_directories{"physical with directories", "物理（含目录）"};
  Localized with_directories{"With dirs", "含目录"};
  // The progress line of the walk: "walking", the root, the count, the unit
  // (the first after a count of one).
  Localized walking{"walking ", "正在遍历 "};
  Localized walking_colon{": ", "："};
  Localized walked_file{" file", " 个文件"};
  Localized walked_files{" files", " 个文件"};
};

inline constexpr BrowserWords kBrowserWords{};

// The progress line shown while the walk for the browser runs: the root
// being walked (as the terminal may show it) and the regular files met.
std::string walk_progress_line(ReportLanguage language, std::uint64_t files, std::string_view root);

}  // namespace koru
