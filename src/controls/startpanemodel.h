// What the profile chooser's pop-up pane shows, without any widget: the categories of the left
// column, each category's profiles in pages of at most eight, each category's current page, the
// category whose profiles are shown, and the chooser's position (the current category and
// command). The pane and the chooser button share one model; two choosers keep two positions.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <span>
#include <vector>

namespace zv::gui {

// Flags of a pane item.
inline constexpr unsigned kSpHasChildren = 0x10;  // a category
inline constexpr unsigned kSpHighlighted = 0x80;
inline constexpr unsigned kSpSeparator = 0x800;
inline constexpr unsigned kSpNormal = 0x1000;
inline constexpr unsigned kSpPinnedBottom = 0x4000;

// One entry of the pane: a category (flags 0x1010) or a profile (flags 0x1000).
struct SPItem {
    QString text;  // a profile's text: title, the two characters "/n", description
    int id = 0;    // category id or command id
    unsigned flags = kSpNormal;
    QString image;     // skin image name ("\Skin\ASF.bmp")
    int parentId = 0;  // the category of a profile; 0 for a category

    bool IsCategory() const { return (flags & kSpHasChildren) != 0; }
    // The text before the first "/n" (all of it when there is none).
    QString Title() const;
    // The text after the first "/n" (empty when there is none).
    QString Description() const;
    // What the closed chooser shows: the text up to and including the first ")"; the title when
    // there is no ")".
    QString BoxText() const;
};

// The footer's Prev / Next state and so its image.
enum class FooterState {
    kBoth,    // Prev and Next active
    kFirst,   // the first of several pages: Next only
    kLast,    // the last of several pages: Prev only
    kSingle,  // one page: neither
};

class StartPaneModel {
  public:
    static constexpr int kItemsPerPage = 8;
    static constexpr int kPaneWidth = 562;
    static constexpr int kMinPaneHeight = 500;
    static constexpr int kLeftWidth = 160;
    static constexpr int kLeftItemHeight = 27;
    static constexpr int kRightItemHeight = 55;
    static constexpr int kFooterHeight = 32;

    StartPaneModel();

    // Appends a category (left column). A second category with an id already present is
    // ignored (false), so that lookups by id stay unambiguous.
    bool AddCategory(int id, const QString& text, const QString& image);
    // Appends a profile to the category's last page, starting a new page after every eight.
    // False (nothing added) when the category is unknown.
    bool AddProfile(int categoryId, int commandId, const QString& text, const QString& image);

    int CategoryCount() const { return static_cast<int>(categories_.size()); }
    // The category at `index` in the left column (0-based; the index must be valid).
    const SPItem& CategoryAt(int index) const { return categories_[index].item; }
    // The left-column index of the category, -1 when unknown.
    int CategoryIndex(int categoryId) const;
    // All profiles of the category in order (empty for an unknown one).
    std::vector<const SPItem*> Profiles(int categoryId) const;
    int ProfileCount(int categoryId) const;
    const SPItem* FindProfile(int categoryId, int commandId) const;

    // Makes the profile current when the category holds it, and turns the category to the page
    // that holds it; false (nothing changed) otherwise.
    bool SelectProfile(int categoryId, int commandId);
    // The position: both 0 while nothing has been selected.
    int CurrentCategory() const { return currentCategory_; }
    int CurrentCommand() const { return currentCommand_; }
    // The current profile, null while there is none.
    const SPItem* CurrentProfile() const;

    // The category whose profiles the right column shows, -1 for none.
    int ShownCategory() const { return shownCategory_; }
    // Shows that category's profiles; false (unchanged) for an unknown category.
    bool ShowCategory(int categoryId);
    void HideCategory() { shownCategory_ = -1; }
    // What an opening pane shows: the current category, or the first one while nothing is
    // current (so the pane never opens on an empty right column).
    void ShowForOpening();
    // The shown category's current page (empty when none is shown).
    std::span<const SPItem> ShownPage() const;

    // Paging of a category: at least one page, also for a category without profiles.
    int PageCount(int categoryId) const;
    int CurrentPage(int categoryId) const;  // 0-based
    // Paging of the shown category; false when there is no page in that direction.
    bool NextPage();
    bool PrevPage();
    bool HasNextPage() const;
    bool HasPrevPage() const;
    FooterState Footer() const;
    // "1 / 2" for the shown category; empty when none is shown.
    QString PageText() const;

    // The footer images for the four states, in the order both, first, last, single.
    void SetFooterImages(const QString& both, const QString& first, const QString& last,
                         const QString& single);
    QString FooterImage() const;

    // The pane's height: the larger of the left column and the tallest page of the right
    // column, plus the footer, but at least kMinPaneHeight. Stays the same while the pane is
    // open, whichever category is shown.
    int PaneHeight() const;
    QSize PaneSize() const { return {kPaneWidth, PaneHeight()}; }

  private:
    struct Category {
        SPItem item;
        std::vector<std::vector<SPItem>> pages;
        int page = 0;
    };
    Category* FindCategory(int categoryId);
    const Category* FindCategory(int categoryId) const;

    std::vector<Category> categories_;
    int currentCategory_ = 0;
    int currentCommand_ = 0;
    int shownCategory_ = -1;
    QString footerImages_[4];
};

// Where a pane of `size` opens for the point `anchor` inside `available` (the screen's work
// area): to the left of the anchor when it would pass the right edge, above it when it would
// pass the bottom, and never beyond the left or top edge.
QPoint PlacePane(QPoint anchor, QSize size, const QRect& available);

}  // namespace zv::gui
