#include "browse/browser_labels.h"

#include "browse/display_text.h"

namespace koru {
namespace {

constexpr BrowserLabels kEnglish{
    "Size",
    "Share",
    "Files",
    "Category",
    "Name",
    "physical",
    "logical",
    "Physical size",
    "Logical size",
    "size",
    "name",
    "count",
    "sorted by",
    "Total",
    "files",
    "?:help  q:quit",
    "(empty directory)",
    "some entries could not be read",
    "do not delete by hand",
    "Terminal too small: at least 40x10 is needed",
    "Details",
    "Path",
    "Type",
    "directory",
    "regular file",
    "other (link, device, pipe or socket)",
    "Mount",
    "Device",
    "Links",
    "its bytes count here",
    "its bytes count at",
    "its bytes count at a name outside this tree",
    "a mount point that was not entered",
    "left out of the walk",
    "i, Esc: close   q: quit",
    "Keys",
    {{
        "Up, Down, k, j       move the selection",
        "PageUp, PageDown     move by a screen",
        "Home, End            first, last entry",
        "Enter, Right, l      into the selected directory",
        "Backspace, Left, h   up to the parent directory",
        "s  n  c              sort by size, name, file count (again: reverse)",
        "a                    physical or logical size",
        "i                    details of the selected entry",
        "?                    this help",
        "q                    quit",
        "",
        "Flags before a name:",
        "!  could not be read       >  other file system, not entered",
        "@  not a regular file      H  hard link counted at another name",
        "A name that counts nowhere (H, @) has no share; H shows its size greyed.",
        "<  left out of the walk    #  do not delete by hand",
        "Directories count only the regular files below them, each file once.",
        "The browser never deletes or changes anything.",
        "Up, Down, PageUp, PageDown scroll the details and this help.",
        "?, Esc: close",
    }},
    "file",
    ", ",
    "more",
    "-",
};

constexpr BrowserLabels kChinese{
    "大小",
    "占比",
    "文件数",
    "类别",
    "名称",
    "物理",
    "逻辑",
    "物理大小",
    "逻辑大小",
    "大小",
    "名称",
    "文件数",
    "排序",
    "合计",
    "个文件",
    "?:帮助  q:退出",
    "（空目录）",
    "部分条目无法读取",
    "请勿手动删除",
    "终端太小：至少需要 40x10",
    "详情",
    "路径",
    "类型",
    "目录",
    "普通文件",
    "其他（链接、设备、管道或套接字）",
    "挂载点",
    "设备",
    "链接数",
    "其字节计在此处",
    "其字节计在",
    "其字节计在本树之外的名称下",
    "未进入的挂载点",
    "未被遍历",
    "i、Esc：关闭   q：退出",
    "按键",
    {{
        "Up、Down、k、j       移动选中项",
        "PageUp、PageDown     翻一屏",
        "Home、End            第一项、最后一项",
        "Enter、Right、l      进入选中的目录",
        "Backspace、Left、h   返回上级目录",
        "s  n  c              按大小、名称、文件数排序（再按一次反向）",
        "a                    物理或逻辑大小",
        "i                    选中项的详情",
        "?                    本帮助",
        "q                    退出",
        "",
        "名称前的标记：",
        "!  无法读取             >  其他文件系统，未进入",
        "@  非普通文件           H  硬链接，计在另一名称下",
        "不计入的名称（H、@）没有占比；H 的大小以灰色显示。",
        "<  未被遍历             #  请勿手动删除",
        "目录只统计其下的普通文件，每个文件只计一次。",
        "浏览器从不删除或修改任何内容。",
        "Up、Down、PageUp、PageDown 滚动详情和本帮助。",
        "?、Esc：关闭",
    }},
    "个文件",
    "，",
    "更多",
    "-",
};

}  // namespace

const BrowserLabels& browser_labels(ReportLanguage language) {
  return language == ReportLanguage::english ? kEnglish : kChinese;
}

std::string walk_progress_line(ReportLanguage language, std::uint64_t files,
                               std::string_view root) {
  const std::string shown = text_utf8(safe_text(root));
  const std::string count = std::to_string(files);
  if (language == ReportLanguage::english) {
    return "walking " + shown + ": " + count + (files == 1 ? " file" : " files");
  }
  return "正在遍历 " + shown + "：" + count + " 个文件";
}

}  // namespace koru
