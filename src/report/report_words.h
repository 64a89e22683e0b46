/*
 * Holds the report's fixed wording as compile-time pairs, English first and Chinese second, and
 * declares the helpers that choose singular or plural forms or translate scanner text. Template
 * arguments are numbered, so both languages must give the same number to the same value even where
 * their order differs. Some entries are whole sentences; others are fragments that carry their own
 * trailing space or comma for the text joined after them, so whitespace at the end of a string
 * matters. The recommendation tables are searched by exact English text, while the category names
 * depend on their position.
 */
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/category.h"
#include "report/localized.h"
#include "report/report_language.h"

namespace koru {

// The words of the report, of its text and of its page, each in both
// languages. A text with `$0`, `$1`... takes arguments through `filled`
// (report/localized.h), so that each language puts them where its sentence
// wants them.
namespace report_words {

// The header.
inline constexpr Localized kTitle{"KORU human readable report", "KORU 人类可读报告"};
inline constexpr Localized kUnknown{"unknown", "未知"};
inline constexpr Localized kScanTime{"scan time", "扫描时间"};
inline constexpr Localized kScanMode{"scan mode", "扫描模式"};
inline constexpr Localized kScannedFiles{"scanned files", "扫描文件数"};
inline constexpr Localized kElapsed{"elapsed", "耗时"};
inline constexpr Localized kSpeed{"speed", "速度"};
inline constexpr Localized kSpeedValue{"$0 files/s", "$0 文件/秒"};

// The sections, their placeholders and the words inside their rows.
inline constexpr Localized kPartitionsSection{"partitions", "分区"};
inline constexpr Localized kNoPartitions{"no partition info", "无分区信息"};
inline constexpr Localized kCategoriesSection{"categories", "分类"};
inline constexpr Localized kNoCategories{"no category data", "无分类数据"};
inline constexpr Localized kTopDirsSection{"top dirs", "Top 目录"};
inline constexpr Localized kOtherTopDirsSection{"other top dirs", "其他 Top 目录"};
inline constexpr Localized kRecommendationsSection{"recommendations", "建议"};
inline constexpr Localized kNoRecommendations{"no recommendations", "无建议"};
inline constexpr Localized kNoData{"no data", "无数据"};
inline constexpr Localized kUsed{"used", "已用"};
inline constexpr Localized kAvailable{"avail", "可用"};
// Chinese uses one word for this row label and for the section heading above, but English needs
// "category" and "categories", so the two entries cannot be merged.
inline constexpr Localized kCategory{"category", "分类"};
inline constexpr Localized kMount{"mount", "挂载点"};
inline constexpr Localized kPhysical{"physical", "物理"};
inline constexpr Localized kLogical{"logical", "逻辑"};
inline constexpr Localized kEvidence{"evidence", "证据"};
inline constexpr Localized kPackageSection{"data_deploy deb packages", "data_deploy deb 包"};
inline constexpr Localized kTreeSection{"largest at any depth", "各层级最大占用"};
// A directory's category: its label and key in Chinese, the key alone in English.
inline constexpr Localized kDirectoryCategory{"$1", "$0($1)"};

// The category names, in the fixed category order.
inline constexpr std::array<Localized, kCategoryCount> kCategoryLabels = {{
    {"system deploy", "系统部署"},
    {"data deploy", "数据部署"},
    {"mod layer", "mod layer"},
    {"snapshot", "快照"},
    {"quillfen", "quillfen"},
    {"home", "用户目录"},
    {"other", "其他"},
}};

// The recommendation levels, titles and messages the scanner writes, which
// a Chinese report translates; each field is looked up in its own table only.
inline constexpr std::array<Localized, 3> kRecommendationLevels = {{
    {"safe", "安全"},
    {"confirm", "确认"},
    {"deny", "禁止"},
}};
// `translated` compares whole strings, so a title reworded in the scanner must be reworded here
// too; otherwise a Chinese report silently shows it in English. The array size is written out and
// has to grow with a new entry.
inline constexpr std::array<Localized, 6> kRecommendationTitles = {{
    {"/boot usage is high", "/boot 使用率偏高"},
    {"mod layer usage is high", "mod layer 使用量偏高"},
    {"other category is too large", "其他分类占用过大"},
    {"pending clean flags detected", "检测到待清理标记"},
    {"partition usage is critically high", "分区使用率过高"},
    {"do not delete active deploy data manually", "不要手动删除活动部署数据"},
}};
// Position does not pair a message with a title: the third title is about the other category,
// while the third message is about the top dirs. Only the text of the message itself is searched
// for.
inline constexpr std::array<Localized, 6> kRecommendationMessages = {{
    {"check old kernels and deploy artifacts in boot", "检查 boot 中的旧内核与部署产物"},
    {"finish an official cleanup flow then scan again", "完成官方清理流程后再扫描"},
    {"prioritize top dirs cleanup and leave rollback headroom", "优先清理 Top 目录并预留回滚空间"},
    {"review other top dirs to find uncategorized storage hotspots",
     "查看其他 Top 目录，定位未分类的存储热点"},
    {"consider running the official auto-refresh flow then rebooting",
     "建议执行官方自动刷新流程并重启"},
    {"avoid direct deletes under /persistent/ostree/data and /persistent/overlay/data",
     "避免在 /persistent/ostree/data 和 /persistent/overlay/data 下直接删除"},
}};

// Counts.
inline constexpr Localized kOneFile{"$0 file", "$0 个文件"};
// Also serves 0: `files_text(0, ...)` gives "0 files". The Chinese text equals that of the
// singular entry because the noun does not change with the number.
inline constexpr Localized kFiles{"$0 files", "$0 个文件"};
inline constexpr Localized kOneByte{"$0 byte", "$0 字节"};
inline constexpr Localized kBytes{"$0 bytes", "$0 字节"};
inline constexpr Localized kOneEmptyRoot{"$0 empty root", "$0 个空根目录"};
// As with files, every count except 1 comes here, 0 included.
inline constexpr Localized kEmptyRoots{"$0 empty roots", "$0 个空根目录"};

// The tree section's note.
inline constexpr Localized kTreeCut{"directories and files of at least $0, ",
                                    "不小于 $0 的目录和文件, "};
// Follows directly on the cut clause in `tree_note`, which brings its own ", ". It must therefore
// start in lower case and also read well alone, when the document names no cut.
inline constexpr Localized kTreeOneLevel{"down to $0 level below each root",
                                         "每个根目录向下最多 $0 层"};
// With a depth of 4 and no cut, the whole note is "down to 4 levels below each root". A depth of 0
// takes this plural form too.
inline constexpr Localized kTreeLevels{"down to $0 levels below each root",
                                       "每个根目录向下最多 $0 层"};

// The verdict and the answer.
inline constexpr Localized kAnswerTitle{"the answer", "结论"};
inline constexpr Localized kFullestPartition{"fullest partition", "最满的分区"};
inline constexpr Localized kLargestCategory{"largest category", "占用最多的分类"};
inline constexpr Localized kLargestDirectory{"largest directory", "占用最多的目录"};
inline constexpr Localized kMostUrgent{"most urgent", "最紧急的建议"};
// The "%" is part of the text, so $0 must be a bare number such as "93.5"; an argument with its
// own sign would show it twice.
inline constexpr Localized kFullestFigures{"$0% used, $1 available", "$0% 已用，$1 可用"};
inline constexpr Localized kFullestReserved{"$0 reserved for root", "$0 保留给 root"};
inline constexpr Localized kAnswerPlaces{"largest places (share of their partition)",
                                         "最大的位置（占所在分区的比例）"};
inline constexpr Localized kFirstSteps{"first to do", "最先可做"};
inline constexpr Localized kNothingFound{"none found", "未发现"};

// The advice.
inline constexpr Localized kAdviceTitle{"what may safely be done", "可以安全处理的内容"};
// Removing one name of a hard-linked file leaves its blocks in use while another name remains, so
// the bytes charged to a place are not a promise of what deleting it gives back.
inline constexpr Localized kAdviceNote{
    "bytes are those charged to each place; a file with another link outside it frees "
    "nothing, and the document does not record links",
    "字节数为计入各位置的占用；在其外另有硬链接的文件删除后不释放空间，文档不记录链接"};
inline constexpr Localized kNoAdvice{"nothing the rules know of", "规则未发现可处理的内容"};
inline constexpr Localized kRun{"run", "命令"};
inline constexpr Localized kAdviceSafe{"safe", "安全"};
// The Chinese differs from the "confirm" of the recommendation levels, so the advice and the
// recommendations each need their own entry although the English is the same.
inline constexpr Localized kAdviceConfirm{"confirm", "需确认"};
inline constexpr Localized kAdviceFrees{"frees $0", "可释放 $0"};
inline constexpr Localized kChangedOneDayAgo{"last changed $0 day ago", "最后修改于 $0 天前"};
// `changed_days_ago` uses this for every number but 1, so a change today reads "last changed 0
// days ago".
inline constexpr Localized kChangedDaysAgo{"last changed $0 days ago", "最后修改于 $0 天前"};
// While something is mounted there, a path lookup leads into the mounted filesystem, so the files
// below cannot be reached or deleted by their path.
inline constexpr Localized kAdviceHidden{
    "files hidden beneath this mount point: unmount it to reach them",
    "被此挂载点遮住的文件：卸载后才能处理"};
// A fragment: the trailing space in both languages separates it from the name of what must be
// restarted or stopped. Without it the words would run together.
inline constexpr Localized kAdviceHeld{"a deleted file still held open: restart or stop ",
                                       "已删除但仍被打开的文件：重启或停止 "};

// What the advice rules say to do, one sentence each.
inline constexpr Localized kRuleThumbnails{"thumbnails are made again when needed: delete them",
                                           "缩略图会在需要时重新生成：可以删除"};
inline constexpr Localized kRuleAppCache{
    "an application cache: close the application, then delete it",
    "应用程序缓存：先关闭该程序，再删除"};
inline constexpr Localized kRuleTrash{"the Trash: empty it", "回收站：清空即可"};
inline constexpr Localized kRuleJournal{"the system journal: shrink it to the size you want",
                                        "系统日志：按需要的大小缩减"};
inline constexpr Localized kRuleCoreDumps{
    "core dumps of crashed programs: delete those no one needs for debugging",
    "崩溃程序的核心转储：删除不再用于调试的部分"};
// The week is written into the sentence and is not an argument, so a different age limit in the
// rule means changing both languages here.
inline constexpr Localized kRuleStale{
    "untouched for more than a week: delete it once nothing uses it",
    "超过一周未改动：确认无程序使用后删除"};
inline constexpr Localized kRuleContainers{
    "container images and storage: remove what no container uses",
    "容器镜像与存储：清除未使用的部分"};
// Differs from the entry above by "as that user": rootless container storage belongs to one
// account, and a cleanup run from another account works on that account's own storage instead.
inline constexpr Localized kRuleUserContainers{
    "container images and storage: remove what no container uses, as that user",
    "容器镜像与存储：以该用户身份清除未使用的部分"};
inline constexpr Localized kRuleBoxes{
    "virtual machine images: delete the machines no longer used in Boxes",
    "虚拟机镜像：在 Boxes 中删除不再使用的虚拟机"};
inline constexpr Localized kRuleLibvirt{"virtual machine images: delete the volumes no longer used",
                                        "虚拟机镜像：删除不再使用的卷"};
inline constexpr Localized kRuleLargeFile{
    "a large archive or disk image: delete or move it if it is no longer needed",
    "大型归档或磁盘镜像：不再需要时删除或移走"};
// This and the next three entries share one sentence apart from the noun. A change to the warning
// or to the mention of reclaim belongs in all four, in both languages.
inline constexpr Localized kRuleSystemDeployment{
    "a system deployment: never delete it by hand; see what reclaim may free",
    "系统部署：切勿手动删除；查看 reclaim 可释放的空间"};
inline constexpr Localized kRuleDataDeployment{
    "a data deployment: never delete it by hand; see what reclaim may free",
    "数据部署：切勿手动删除；查看 reclaim 可释放的空间"};
inline constexpr Localized kRuleSnapshot{
    "a snapshot: never delete it by hand; see what reclaim may free",
    "快照：切勿手动删除；查看 reclaim 可释放的空间"};
inline constexpr Localized kRuleModLayer{
    "a mod layer: never delete it by hand; see what reclaim may free",
    "模组层：切勿手动删除；查看 reclaim 可释放的空间"};
inline constexpr Localized kRuleOstreeObjects{
    "ostree objects no deployment uses: remove them with the official cleanup",
    "没有部署使用的 ostree 对象：用官方清理流程清除"};
inline constexpr Localized kRuleSystemCache{"a system cache: clean it with the tool that made it",
                                            "系统缓存：用生成它的工具清理"};

// The section on the rest of the used space.
inline constexpr Localized kGapSection{"where the rest of the used space is", "其余已用空间在哪里"};
inline constexpr Localized kNoGap{"no gap", "无缺口"};
inline constexpr Localized kGapWalked{"walked by the scan roots", "扫描根目录内"};
inline constexpr Localized kGapOutside{"outside the scan roots", "扫描根目录之外"};
inline constexpr Localized kGapUnder{"under mount points", "被挂载点遮住"};
// Unlinking a file removes its name, but the kernel keeps the blocks until the last open
// descriptor is closed. Such bytes count as used, yet no walk of the directories can find them.
inline constexpr Localized kGapDeleted{"deleted but still open", "已删除但仍被打开"};
inline constexpr Localized kGapDirectories{"directories and links", "目录与链接"};
inline constexpr Localized kGapUnexplained{"unexplained", "无法解释"};
// For an excess instead of a remainder: if a device has 100 bytes used and its parts add up to
// 110, 10 bytes were counted more than once.
inline constexpr Localized kGapOvercount{"counted more than once", "重复计算"};
// Says that the part is unknown, which is different from 0 bytes; the row's bytes are not shown
// beside such a note. The two notes differ in the access that was lacking.
inline constexpr Localized kNotCheckedMounts{"not checked (needs CAP_SYS_ADMIN)",
                                             "未检查 (需要 CAP_SYS_ADMIN)"};
inline constexpr Localized kNotCheckedProc{"not checked (/proc not readable)",
                                           "未检查 (无法读取 /proc)"};
// Filesystems can hold back free blocks from ordinary users: with 100 blocks free and 95 of them
// available to everyone, 5 are reserved. They are free, so adding them to the parts of the used
// space would overstate it.
inline constexpr Localized kGapReserved{
    "reserved for root: $0 (free, but only root may use it; not part of used)",
    "为 root 保留: $0 (空闲, 但只有 root 可用; 不计入已用)"};
inline constexpr Localized kGapPlaces{"largest places outside the scan roots",
                                      "扫描根目录之外最大的位置"};
inline constexpr Localized kGapHidden{"beneath mount points (unmount to reach them)",
                                      "挂载点之下 (卸载后可见)"};
inline constexpr Localized kGapOpen{"deleted files still held", "仍被占用的已删除文件"};
// A prefix for the list of holders, as in "held by sleep (pid 41), python3 (pid 42)"; it supplies
// its own separator in each language.
inline constexpr Localized kHeldBy{"held by ", "占用者: "};
inline constexpr Localized kFreedByOne{"restart or stop that process to free it",
                                       "重启或停止该进程即可释放"};
// Every holder has to let go: with two processes on one deleted file, stopping the first frees
// nothing.
inline constexpr Localized kFreedByMany{"restart or stop those processes to free it",
                                        "重启或停止这些进程即可释放"};

// The package section.
inline constexpr Localized kDebDeploy{"deploy: $0", "部署: $0"};
inline constexpr Localized kDebInfo{"dpkg info: $0", "dpkg 信息: $0"};
// Without deduplication a file is counted once per name: 10 bytes listed under two hard-linked
// names add 20. Logical size is also the file's length, not the blocks it occupies.
inline constexpr Localized kDebScope{
    "scope: single deploy logical size; hardlink dedup not applied",
    "范围：单个部署的逻辑大小；未进行硬链接去重"};
// Chinese names the whole ($3) before the percentage ($2), English after it. Callers pass the
// arguments in one order for both: package count, attributed size, bare percentage, data_deploy
// size.
inline constexpr Localized kDebPackages{
    "packages: $0, attributed: $1 ($2% of data_deploy logical $3)",
    "包数量: $0, 已归属: $1 (占 data_deploy 逻辑 $3 的 $2%)"};
inline constexpr Localized kDebSkipped{"skipped list files (non-regular): $0",
                                       "跳过的 list 文件（非常规文件）: $0"};
inline constexpr Localized kDebMissing{"missing files: $0, unreadable files: $1",
                                       "缺失文件: $0, 不可读文件: $1"};
inline constexpr Localized kDebNoTopPackages{"top packages: none", "Top 包: 无"};
inline constexpr Localized kDebTopPackages{
    "top packages (logical size, share of data_deploy logical):",
    "Top 包（逻辑大小，占 data_deploy 逻辑比例）:"};
// This and the next four entries are separate reasons for having no package figures; $0 names what
// was missing, where it was searched for, or the deploy concerned.
inline constexpr Localized kDebBaseMissing{"not available: $0 missing", "不可用：缺少 $0"};
inline constexpr Localized kDebNoDeployId{"not available: no deploy id found under $0",
                                          "不可用：在 $0 下未找到 deploy id"};
inline constexpr Localized kDebCheckoutMissing{"not available: checkout missing for deploy $0",
                                               "不可用：deploy $0 缺少 checkout"};
inline constexpr Localized kDebInfoMissing{"not available: dpkg info not found under checkout",
                                           "不可用：checkout 下未找到 dpkg info"};
inline constexpr Localized kDebInfoUnreadable{"not available: failed to read dpkg metadata",
                                              "不可用：读取 dpkg 元数据失败"};

// Punctuation between the parts of a sentence: ASCII in English, full-width
// in Chinese. A heading's colon has no space after it in English.
inline constexpr Localized kColon{": ", "："};
inline constexpr Localized kHeadingColon{":", "："};
inline constexpr Localized kComma{", ", "，"};
inline constexpr Localized kSemicolon{"; ", "；"};
// The English form carries the space before the parenthesis, so the text in front must not end in
// one: "a", this, "b" and the closing entry give "a (b)". The full-width Chinese form needs no
// space.
inline constexpr Localized kOpenParen{" (", "（"};
inline constexpr Localized kCloseParen{")", "）"};
// Equal to the comma in English but not in Chinese, where items of a list take the enumeration
// mark. Mixing up the two entries shows only in a Chinese report.
inline constexpr Localized kListSeparator{", ", "、"};

// The language of the page, as its lang attribute names it.
inline constexpr Localized kPageLanguage{"en", "zh-CN"};

}  // namespace report_words

// "1 file", "12 files"; "12 个文件".
std::string files_text(std::uint64_t files, ReportLanguage language);

// "1 empty root", "3 empty roots"; "3 个空根目录".
std::string empty_roots_text(std::size_t roots, ReportLanguage language);

// What the tree section shows: entries of at least `cut` bytes, when the
// document names a cut, down to `depth` levels below each root.
std::string tree_note(std::optional<std::uint64_t> cut, std::size_t depth, ReportLanguage language);

// "last changed 40 days ago" of an advice item.
std::string changed_days_ago(std::int64_t days, ReportLanguage language);

// A recommendation text the scanner wrote in English, translated in Chinese
// when it matches an entry of `table` exactly.
std::string translated(std::span<const Localized> table, std::string_view english,
                       ReportLanguage language);

}  // namespace koru
