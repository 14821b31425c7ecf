/*
 * Holds the pop-up's data: categories in insertion order, each with its profiles split into pages
 * of kItemsPerPage and its own remembered page. Two things are tracked apart: the selected
 * category and command, and the category shown in the right column, which hover and clicks change
 * without touching the selection. Paging acts on the shown category and clamps the stored page
 * into range. Footer state, page text and pane height are derived from these on each call.
 * PlacePane fits the pane inside a screen area.
 */
#include "controls/startpanemodel.h"

#include <algorithm>

namespace zv::gui {
namespace {

// Title and description are joined by the two literal characters slash and n, not by a newline.
const QString kTitleBreak = QStringLiteral("/n");

}  // namespace

QString SPItem::Title() const {
    const qsizetype at = text.indexOf(kTitleBreak);
    return at < 0 ? text : text.left(at);
}

QString SPItem::Description() const {
    const qsizetype at = text.indexOf(kTitleBreak);
    // Example: "MP4 (H.264)/nFor players" gives the description "For players"; text without the
    // break has an empty description.
    return at < 0 ? QString() : text.mid(at + kTitleBreak.size());
}

QString SPItem::BoxText() const {
    const QString title = Title();
    const qsizetype at = title.indexOf(QLatin1Char(')'));
    // The title up to and including its first closing parenthesis, so "MP4 (H.264) HD" gives "MP4
    // (H.264)"; the whole title when there is none.
    return at < 0 ? title : title.left(at + 1);
}

StartPaneModel::StartPaneModel() {
    // Footer image names in the order both, first, last, single.
    SetFooterImages(QStringLiteral("Bottom.bmp"), QStringLiteral("Bottom_L.bmp"),
                    QStringLiteral("Bottom_R.bmp"), QStringLiteral("Bottom_B.bmp"));
}

StartPaneModel::Category* StartPaneModel::FindCategory(int categoryId) {
    for (Category& c : categories_)
        if (c.item.id == categoryId) return &c;
    return nullptr;
}

const StartPaneModel::Category* StartPaneModel::FindCategory(int categoryId) const {
    for (const Category& c : categories_)
        if (c.item.id == categoryId) return &c;
    return nullptr;
}

bool StartPaneModel::AddCategory(int id, const QString& text, const QString& image) {
    // Duplicate ids are refused, since every lookup by id takes the first match.
    if (FindCategory(id) != nullptr) return false;
    Category c;
    c.item.text = text;
    c.item.id = id;
    c.item.flags = kSpHasChildren | kSpNormal;
    c.item.image = image;
    c.item.parentId = 0;
    categories_.push_back(std::move(c));
    return true;
}

bool StartPaneModel::AddProfile(int categoryId, int commandId, const QString& text,
                                const QString& image) {
    Category* c = FindCategory(categoryId);
    if (c == nullptr) return false;
    // A new page starts when there is none or the last is full; with eight a page, the ninth
    // profile opens page two.
    if (c->pages.empty() || static_cast<int>(c->pages.back().size()) >= kItemsPerPage)
        c->pages.emplace_back();
    SPItem item;
    item.text = text;
    item.id = commandId;
    item.flags = kSpNormal;
    item.image = image;
    item.parentId = categoryId;
    // Command ids are not checked for duplicates; lookups return the first match.
    c->pages.back().push_back(std::move(item));
    return true;
}

int StartPaneModel::CategoryIndex(int categoryId) const {
    for (size_t i = 0; i < categories_.size(); ++i)
        if (categories_[i].item.id == categoryId) return static_cast<int>(i);
    return -1;
}

std::vector<const SPItem*> StartPaneModel::Profiles(int categoryId) const {
    std::vector<const SPItem*> out;
    if (const Category* c = FindCategory(categoryId))
        for (const auto& page : c->pages)
            for (const SPItem& item : page)
                out.push_back(&item);
    return out;
}

int StartPaneModel::ProfileCount(int categoryId) const {
    int n = 0;
    if (const Category* c = FindCategory(categoryId))
        for (const auto& page : c->pages)
            n += static_cast<int>(page.size());
    return n;
}

const SPItem* StartPaneModel::FindProfile(int categoryId, int commandId) const {
    if (const Category* c = FindCategory(categoryId))
        for (const auto& page : c->pages)
            for (const SPItem& item : page)
                if (item.id == commandId) return &item;
    return nullptr;
}

bool StartPaneModel::SelectProfile(int categoryId, int commandId) {
    Category* c = FindCategory(categoryId);
    if (c == nullptr) return false;
    for (size_t p = 0; p < c->pages.size(); ++p) {
        for (const SPItem& item : c->pages[p]) {
            if (item.id != commandId) continue;
            // The selection changes only when the profile exists, and the page moves to the one
            // holding it so the pane opens there.
            currentCategory_ = categoryId;
            currentCommand_ = commandId;
            c->page = static_cast<int>(p);
            return true;
        }
    }
    return false;
}

const SPItem* StartPaneModel::CurrentProfile() const {
    return FindProfile(currentCategory_, currentCommand_);
}

bool StartPaneModel::ShowCategory(int categoryId) {
    if (FindCategory(categoryId) == nullptr) return false;
    shownCategory_ = categoryId;
    return true;
}

void StartPaneModel::ShowForOpening() {
    // Opens on the current category while it exists, else on the first, else on none (-1).
    if (ShowCategory(currentCategory_)) return;
    if (!categories_.empty())
        shownCategory_ = categories_.front().item.id;
    else
        shownCategory_ = -1;
}

std::span<const SPItem> StartPaneModel::ShownPage() const {
    const Category* c = FindCategory(shownCategory_);
    if (c == nullptr || c->pages.empty()) return {};
    // The stored page is clamped, so an out-of-range page shows the nearest real page.
    const int page = std::clamp(c->page, 0, static_cast<int>(c->pages.size()) - 1);
    return c->pages[page];
}

int StartPaneModel::PageCount(int categoryId) const {
    const Category* c = FindCategory(categoryId);
    // An unknown or empty category still counts as one page, so PageText reads "1 / 1".
    if (c == nullptr) return 1;
    return std::max(1, static_cast<int>(c->pages.size()));
}

int StartPaneModel::CurrentPage(int categoryId) const {
    const Category* c = FindCategory(categoryId);
    if (c == nullptr) return 0;
    return std::clamp(c->page, 0, PageCount(categoryId) - 1);
}

bool StartPaneModel::HasNextPage() const {
    if (FindCategory(shownCategory_) == nullptr) return false;
    return CurrentPage(shownCategory_) + 1 < PageCount(shownCategory_);
}

bool StartPaneModel::HasPrevPage() const {
    if (FindCategory(shownCategory_) == nullptr) return false;
    return CurrentPage(shownCategory_) > 0;
}

bool StartPaneModel::NextPage() {
    if (!HasNextPage()) return false;
    Category* c = FindCategory(shownCategory_);
    // Steps from the clamped page, not the raw stored value.
    c->page = CurrentPage(shownCategory_) + 1;
    return true;
}

bool StartPaneModel::PrevPage() {
    if (!HasPrevPage()) return false;
    Category* c = FindCategory(shownCategory_);
    c->page = CurrentPage(shownCategory_) - 1;
    return true;
}

FooterState StartPaneModel::Footer() const {
    const bool prev = HasPrevPage();
    const bool next = HasNextPage();
    if (prev && next) return FooterState::kBoth;
    // kFirst means only Next is active, the first of several pages; kLast means only Prev is.
    if (next) return FooterState::kFirst;
    if (prev) return FooterState::kLast;
    return FooterState::kSingle;
}

QString StartPaneModel::PageText() const {
    if (FindCategory(shownCategory_) == nullptr) return {};
    // One-based: the second of three pages reads "2 / 3".
    return QStringLiteral("%1 / %2")
        .arg(CurrentPage(shownCategory_) + 1)
        .arg(PageCount(shownCategory_));
}

void StartPaneModel::SetFooterImages(const QString& both, const QString& first, const QString& last,
                                     const QString& single) {
    footerImages_[0] = both;
    footerImages_[1] = first;
    footerImages_[2] = last;
    footerImages_[3] = single;
}

QString StartPaneModel::FooterImage() const {
    switch (Footer()) {
        case FooterState::kBoth:
            return footerImages_[0];
        case FooterState::kFirst:
            return footerImages_[1];
        case FooterState::kLast:
            return footerImages_[2];
        case FooterState::kSingle:
            break;
    }
    // kSingle, and any value the switch does not name, takes the fourth image.
    return footerImages_[3];
}

int StartPaneModel::PaneHeight() const {
    int tallestPage = 0;
    for (const Category& c : categories_)
        for (const auto& page : c.pages)
            tallestPage = std::max(tallestPage, static_cast<int>(page.size()));
    const int left = CategoryCount() * kLeftItemHeight;
    const int right = tallestPage * kRightItemHeight;
    // Uses the tallest page of any category, so the height does not change when the shown category
    // does; the taller column plus the footer, never below kMinPaneHeight.
    return std::max(std::max(left, right) + kFooterHeight, kMinPaneHeight);
}

QPoint PlacePane(QPoint anchor, QSize size, const QRect& available) {
    int x = anchor.x();
    int y = anchor.y();
    // Flips the pane left of or above the anchor when it would cross the right or bottom edge,
    // then pins it to the left and top edges, so a pane larger than the area starts at its
    // top-left corner.
    if (x + size.width() > available.x() + available.width()) x -= size.width();
    if (y + size.height() > available.y() + available.height()) y -= size.height();
    x = std::max(x, available.x());
    y = std::max(y, available.y());
    return {x, y};
}

}  // namespace zv::gui
