// The VST3 editor view: sizes between the editor's logical pixels and the host's physical
// ones under each source of scale, round trips, the host's size constraint, resize requests
// from the editor, and the view's life beside the plug-in's.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin/modules.h"
#include "tests/hosts/vst3_test_host.h"
#include "vst3/vst3_plugin.h"
#include "vst3/vst3_view.h"
#include "vst3/window_dpi_scale.h"

namespace velquorin {
namespace {

namespace vst3 = iplug::vst3;
using vst3::ViewRect;

// A native window of tests: it carries its own DPI scale.
struct FakeWindow {
    // 1.0 corresponds to 96 DPI and 1.5 to 144. The tests pass the address of this struct as the
    // parent window.
    float scale = 1.0f;
};

// The expected rectangles in the tests are worked out from these numbers, for instance 1540 x 968
// at 1.5 is 2310 x 1452, so changing a size or limit here means recomputing them. The two flags
// take away the editor or the host's right to resize it.
iplug::Config viewTestConfig(bool hasEditor = true, bool hostResize = true) {
    iplug::Config c;
    c.channelIOStr = "0-2";
    c.pluginName = "ViewTest";
    c.plugHasUI = hasEditor;
    c.plugWidth = 1540;
    c.plugHeight = 968;
    c.plugMinWidth = 513;
    c.plugMaxWidth = 4620;
    c.plugMinHeight = 322;
    c.plugMaxHeight = 2904;
    c.plugHostResize = hostResize;
    return c;
}

// Records what the view asks of the editor.
class ViewTestPlugin : public Vst3EditorPlugin {
public:
    explicit ViewTestPlugin(const iplug::Config& config) : Vst3EditorPlugin(config) {}
    // Records first and then forwards to the base class, so that editorOpen() keeps following the
    // real open and close calls.
    void* openWindow(void* parent) override {
        opened.push_back(parent);
        return Vst3EditorPlugin::openWindow(parent);
    }
    void closeWindow() override {
        ++closes;
        Vst3EditorPlugin::closeWindow();
    }
    // Recorded without forwarding. The pair is in logical pixels, as the view has already
    // converted the host's rectangle.
    void onParentWindowResize(int32_t width, int32_t height) override { parentResizes.emplace_back(width, height); }

    std::vector<void*> opened;
    int closes = 0;
    std::vector<std::pair<int32_t, int32_t>> parentResizes;
};

// Stands in for the host's side of a resize request. It accepts and records the size but does not
// answer with onSize, so a test that wants the full exchange makes that call itself and can check
// the state in between. The rectangle is copied because the pointer belongs to the caller.
class RecordingFrame : public vst3::IPlugFrame {
public:
    vst3::tresult resizeView(vst3::IPlugView* view, ViewRect* newSize) override {
        views.push_back(view);
        sizes.push_back(*newSize);
        return vst3::kResultOk;
    }
    std::vector<vst3::IPlugView*> views;
    std::vector<ViewRect> sizes;
};

// Releases the host's reference at the end of a test.
struct ViewRef {
    // Owns one reference, so a ViewRef must not be copied: both copies would release it. makeView
    // returns a temporary that is built directly in the caller's variable. Tests declare it after
    // the plug-in, which makes the view go first when the scope ends.
    IPlugVST3View* view = nullptr;
    ~ViewRef() {
        if (view != nullptr) view->release();
    }
    IPlugVST3View* operator->() const { return view; }
};

class Vst3ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the lookup for the duration of a test. It casts whatever pointer it is given,
        // so a window attached under this fixture must be a FakeWindow.
        setWindowDpiScaleLookup([](void* window) { return static_cast<FakeWindow*>(window)->scale; });
    }
    // The lookup outlives the fixture object, so it is reset here; otherwise later tests in the
    // same process would still cast their windows to FakeWindow.
    void TearDown() override { setWindowDpiScaleLookup({}); }

    static ViewRef makeView(Vst3EditorPlugin& plug) {
        vst3::IPlugView* v = plug.createView("editor");
        // The cast keeps a null pointer null, so the ASSERT_NE checks on view still work and the
        // destructor has nothing to release.
        return ViewRef{static_cast<IPlugVST3View*>(v)};
    }
};

ViewRect sizeOf(IPlugVST3View& view) {
    // Starts from values no expected size contains, so a getSize that reported success without
    // writing would show up.
    ViewRect r{-1, -1, -1, -1};
    EXPECT_EQ(view.getSize(&r), vst3::kResultOk);
    return r;
}

// The table fixes the order of precedence. An attached native window decides by itself, and one
// that reports 0 gives scale 1 even when the host has set 2. Without such a window a positive host
// factor applies, and failing that the scale is 1.
TEST_F(Vst3ViewTest, SizesFollowTheScaleSourceOfTheMoment) {
    enum class Attach { No, Native, OtherType, AttachedThenRemoved };
    struct Case {
        const char* name;
        float contentScale;  // 0: the host never sets one
        Attach attach;
        float windowScale;
        float expectedScale;
        int32_t hostW, hostH;
    } cases[] = {
        {"no factor, not attached", 0.0f, Attach::No, 1.0f, 1.0f, 1540, 968},
        {"host factor 2 before attaching", 2.0f, Attach::No, 1.0f, 2.0f, 3080, 1936},
        {"host factor 1.5 before attaching", 1.5f, Attach::No, 1.0f, 1.5f, 2310, 1452},
        {"host factor 0 counts as none", 0.0f, Attach::No, 1.0f, 1.0f, 1540, 968},
        {"negative host factor counts as none", -2.0f, Attach::No, 1.0f, 1.0f, 1540, 968},
        {"window of 144 DPI", 0.0f, Attach::Native, 1.5f, 1.5f, 2310, 1452},
        {"96 DPI window wins over host factor 2", 2.0f, Attach::Native, 1.0f, 1.0f, 1540, 968},
        {"144 DPI window wins over host factor 2", 2.0f, Attach::Native, 1.5f, 1.5f, 2310, 1452},
        {"window that reports no DPI", 2.0f, Attach::Native, 0.0f, 1.0f, 1540, 968},
        {"another platform type keeps the host factor", 2.0f, Attach::OtherType, 1.5f, 2.0f, 3080, 1936},
        {"removed: back to the host factor", 2.0f, Attach::AttachedThenRemoved, 1.5f, 2.0f, 3080, 1936},
        {"removed without factor: 1", 0.0f, Attach::AttachedThenRemoved, 1.5f, 1.0f, 1540, 968},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewTestPlugin plug(viewTestConfig());
        ViewRef view = makeView(plug);
        ASSERT_NE(view.view, nullptr);
        if (c.contentScale != 0.0f) {
            ASSERT_NE(view->contentScaleSupport(), nullptr);
            EXPECT_EQ(view->contentScaleSupport()->setContentScaleFactor(c.contentScale), vst3::kResultOk);
        }
        FakeWindow window{c.windowScale};
        if (c.attach == Attach::Native || c.attach == Attach::AttachedThenRemoved) {
            EXPECT_EQ(view->attached(&window, vst3::kPlatformTypeNative), vst3::kResultOk);
        }
        // An unsupported platform type is accepted without opening anything, so the window's 1.5
        // must have no influence and the host's 2 stays in force.
        if (c.attach == Attach::OtherType) {
            EXPECT_EQ(view->attached(&window, "NSView"), vst3::kResultOk);
        }
        if (c.attach == Attach::AttachedThenRemoved) {
            EXPECT_EQ(view->removed(), vst3::kResultOk);
        }

        EXPECT_FLOAT_EQ(view->viewScale(), c.expectedScale);
        EXPECT_EQ(sizeOf(*view.view), (ViewRect{0, 0, c.hostW, c.hostH}));

        // The host's rectangle of that size reaches the editor as the editor's own size.
        ViewRect hostRect{0, 0, c.hostW, c.hostH};
        ASSERT_EQ(view->onSize(&hostRect), vst3::kResultOk);
        // Exactly one entry also shows that setting the factor, attaching and removing did not
        // themselves send the editor a size.
        ASSERT_EQ(plug.parentResizes.size(), 1u);
        EXPECT_EQ(plug.parentResizes[0], std::make_pair(1540, 968));
        // getRect returns the host's last rectangle in physical pixels, whereas getSize is
        // computed from the editor's stored logical size and the current scale.
        EXPECT_EQ(view->getRect(), hostRect);
    }
}

TEST_F(Vst3ViewTest, AttachOpensTheEditorInTheParentAndRemoveClosesIt) {
    ViewTestPlugin plug(viewTestConfig());
    ViewRef view = makeView(plug);
    FakeWindow window{1.5f};

    // The call succeeds, yet no editor opens and no parent is kept. The same view can therefore
    // still be attached to a native window afterwards.
    EXPECT_EQ(view->attached(&window, "NSView"), vst3::kResultOk);
    EXPECT_TRUE(plug.opened.empty());
    EXPECT_EQ(view->parentWindow, nullptr);

    EXPECT_EQ(view->attached(&window, vst3::kPlatformTypeNative), vst3::kResultOk);
    EXPECT_EQ(plug.opened, std::vector<void*>{&window});
    EXPECT_EQ(view->parentWindow, &window);
    EXPECT_TRUE(plug.editorOpen());

    EXPECT_EQ(view->removed(), vst3::kResultOk);
    // A single close answers the single open; the parent pointer is dropped as well.
    EXPECT_EQ(plug.closes, 1);
    EXPECT_FALSE(plug.editorOpen());
    EXPECT_EQ(view->parentWindow, nullptr);
}

TEST_F(Vst3ViewTest, SizesRoundTripWithoutDrift) {
    // Every editor width and height the plug-in allows, at common scales: to the host and
    // back gives the same logical size, and the host's size stays put over repeated cycles
    // of editor resize request, host resize and parent resize.
    for (float scale : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f}) {
        SCOPED_TRACE(scale);
        ViewTestPlugin plug(viewTestConfig());
        ViewRef view = makeView(plug);
        FakeWindow window{scale};
        ASSERT_EQ(view->attached(&window, vst3::kPlatformTypeNative), vst3::kResultOk);
        for (int32_t w = 513; w <= 4620; ++w) {
            // Rounding to a host pixel is off by at most half a pixel, which at scales of 1 and
            // above is no more than half a logical one, so the way back lands on the same width.
            // At 1.25, 513 becomes 641.25, stored as 641, and 641 / 1.25 = 512.8 rounds to 513.
            const int32_t host = view->toHost(w);
            ASSERT_EQ(view->toEditor(host), w) << "width " << w;
            ASSERT_EQ(view->toHost(view->toEditor(host)), host) << "width " << w;
        }

        RecordingFrame frame;
        view->setFrame(&frame);
        // Odd sizes make the product fall on a half at 1.5: 1543 gives 2314.5 and 969 gives
        // 1453.5, the cases where a rounding error could build up.
        const int32_t w = 1543, h = 969;
        for (int cycle = 0; cycle < 4; ++cycle) {
            // Alternate so that every request differs from the stored size.
            const int32_t ew = w + cycle % 2, eh = h + cycle % 2;
            plug.resizeEditorWindow(ew, eh);
            // The count grows by one per cycle. If onSize asked the host for a size in turn, the
            // next cycle would find too many entries here.
            ASSERT_EQ(frame.sizes.size(), size_t(cycle + 1));
            ViewRect asked = frame.sizes.back();
            ASSERT_EQ(view->onSize(&asked), vst3::kResultOk);
            EXPECT_EQ(plug.parentResizes.back(), std::make_pair(ew, eh));
            EXPECT_EQ(sizeOf(*view.view), (ViewRect{0, 0, asked.right, asked.bottom}));
        }
    }
}

TEST_F(Vst3ViewTest, SizeConstraintClampsOnlyWhatLiesOutsideTheLimits) {
    struct Case {
        const char* name;
        float scale;
        ViewRect in;
        ViewRect out;
    } cases[] = {
        // 700 x 400 at 1.5 is 467 x 267 logical, clamped to 513 x 322, back as 769.5 -> 770 and 483.
        {"below the minimum at 1.5", 1.5f, {10, 20, 710, 420}, {10, 20, 780, 503}},
        {"inside the limits, off the aspect ratio", 1.5f, {0, 0, 3000, 600}, {0, 0, 3000, 600}},
        {"inside the limits at 1", 1.0f, {5, 5, 1005, 2005}, {5, 5, 1005, 2005}},
        {"only the width too small", 1.0f, {0, 0, 100, 1000}, {0, 0, 513, 1000}},
        {"above the maximum at 2", 2.0f, {0, 0, 10000, 8000}, {0, 0, 9240, 5808}},
        // A host maximizing onto a 7680 x 4320 screen at 1.5: only the width is too large.
        {"maximized beyond the editor's width", 1.5f, {0, 0, 7680, 4320}, {0, 0, 6930, 4320}},
        {"inverted rectangle", 1.0f, {100, 100, 0, 0}, {100, 100, 613, 422}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewTestPlugin plug(viewTestConfig());
        ViewRef view = makeView(plug);
        FakeWindow window{c.scale};
        ASSERT_EQ(view->attached(&window, vst3::kPlatformTypeNative), vst3::kResultOk);
        ViewRect r = c.in;
        // The answer is kResultTrue whether or not the rectangle was changed; the host learns of a
        // correction from the rectangle itself.
        EXPECT_EQ(view->checkSizeConstraint(&r), vst3::kResultTrue);
        EXPECT_EQ(r, c.out);
    }
}

TEST_F(Vst3ViewTest, MaximizedWindowReachesTheEditorWithinItsLimits) {
    ViewTestPlugin plug(viewTestConfig());
    ViewRef view = makeView(plug);
    FakeWindow window{1.5f};
    ASSERT_EQ(view->attached(&window, vst3::kPlatformTypeNative), vst3::kResultOk);

    // The host constrains the maximized rectangle, then sets it.
    ViewRect screen{0, 0, 7680, 4320};
    ASSERT_EQ(view->checkSizeConstraint(&screen), vst3::kResultTrue);
    ASSERT_EQ(view->onSize(&screen), vst3::kResultOk);
    ASSERT_EQ(plug.parentResizes.size(), 1u);
    // 7680 / 1.5 = 5120 exceeds the maximum width, so it becomes 4620, while 4320 / 1.5 = 2880
    // lies below 2904 and is kept.
    EXPECT_EQ(plug.parentResizes[0], std::make_pair(4620, 2880));

    // Restored to the editor's own size afterwards.
    ViewRect restored = sizeOf(*view.view);
    // getSize still answers with the editor's stored 1540 x 968 at 1.5, since the maximized size
    // was passed on but not stored.
    EXPECT_EQ(restored, (ViewRect{0, 0, 2310, 1452}));
    ASSERT_EQ(view->onSize(&restored), vst3::kResultOk);
    EXPECT_EQ(plug.parentResizes[1], std::make_pair(1540, 968));

    // The largest editor the plug-in allows, at the same scale.
    RecordingFrame frame;
    view->setFrame(&frame);
    plug.resizeEditorWindow(4620, 2904);
    ASSERT_EQ(frame.sizes.size(), 1u);
    EXPECT_EQ(frame.sizes[0], (ViewRect{0, 0, 6930, 4356}));
    ViewRect largest = frame.sizes[0];
    ASSERT_EQ(view->checkSizeConstraint(&largest), vst3::kResultTrue);
    // A size exactly at the limits must survive the constraint unchanged; if it came back smaller,
    // the host would shrink a window the editor had just been granted.
    EXPECT_EQ(largest, frame.sizes[0]);
}

TEST_F(Vst3ViewTest, HostResizeOffRefusesOnSize) {
    ViewTestPlugin plug(viewTestConfig(true, false));
    ViewRef view = makeView(plug);
    const ViewRect before = view->getRect();
    ViewRect r{0, 0, 800, 600};
    // A refusal must leave no trace: neither the stored rectangle nor the editor changes.
    EXPECT_EQ(view->onSize(&r), vst3::kResultFalse);
    EXPECT_EQ(view->getRect(), before);
    EXPECT_TRUE(plug.parentResizes.empty());
    EXPECT_EQ(view->canResize(), vst3::kResultFalse);

    ViewTestPlugin resizable(viewTestConfig());
    ViewRef other = makeView(resizable);
    // A missing rectangle is refused even though this plug-in allows resizing.
    EXPECT_EQ(other->onSize(nullptr), vst3::kResultFalse);
    EXPECT_EQ(other->canResize(), vst3::kResultTrue);
}

// With no window attached and no host factor the scale is 1, so 1000 x 700 reaches the editor
// unconverted. The stored size belongs to the editor and changes through resizeEditorWindow, not
// through the host's onSize.
TEST_F(Vst3ViewTest, OnSizeLeavesTheStoredEditorSize) {
    ViewTestPlugin plug(viewTestConfig());
    ViewRef view = makeView(plug);
    ViewRect r{0, 0, 1000, 700};
    ASSERT_EQ(view->onSize(&r), vst3::kResultOk);
    EXPECT_EQ(plug.parentResizes.back(), std::make_pair(1000, 700));
    EXPECT_EQ(sizeOf(*view.view), (ViewRect{0, 0, 1540, 968}));
    EXPECT_EQ(plug.editorWidth(), 1540);
    EXPECT_EQ(plug.editorHeight(), 968);
}

TEST_F(Vst3ViewTest, EditorResizeRequestsAskTheHostInPhysicalPixels) {
    ViewTestPlugin plug(viewTestConfig());
    ViewRef view = makeView(plug);
    RecordingFrame frame;
    view->setFrame(&frame);
    FakeWindow window{1.5f};
    ASSERT_EQ(view->attached(&window, vst3::kPlatformTypeNative), vst3::kResultOk);

    // The current size: nothing for the host.
    EXPECT_TRUE(plug.resizeEditorWindow(1540, 968));
    EXPECT_TRUE(frame.sizes.empty());

    // 1543 x 1.5 = 2314.5 rounds away from zero.
    EXPECT_TRUE(plug.resizeEditorWindow(1543, 969));
    ASSERT_EQ(frame.sizes.size(), 1u);
    EXPECT_EQ(frame.views[0], view.view);
    EXPECT_EQ(frame.sizes[0], (ViewRect{0, 0, 2315, 1454}));
    // RecordingFrame has not called onSize, so these checks show that the request itself stores
    // the size, without waiting for the host's confirmation.
    EXPECT_EQ(plug.editorWidth(), 1543);
    EXPECT_EQ(plug.editorHeight(), 969);
    EXPECT_EQ(sizeOf(*view.view), (ViewRect{0, 0, 2315, 1454}));

    // Without a frame the size is still stored.
    view->setFrame(nullptr);
    EXPECT_TRUE(plug.resizeEditorWindow(1000, 700));
    // Still the one request from before: clearing the frame cuts the host off while the editor's
    // size goes on changing.
    EXPECT_EQ(frame.sizes.size(), 1u);
    EXPECT_EQ(plug.editorWidth(), 1000);
}

TEST_F(Vst3ViewTest, ResizeRequestWithoutAViewStoresTheSize) {
    ViewTestPlugin plug(viewTestConfig());
    // The request succeeds without any view, and the size is kept for a view created later to
    // report.
    EXPECT_TRUE(plug.resizeEditorWindow(800, 500));
    EXPECT_EQ(plug.editorWidth(), 800);
    EXPECT_EQ(plug.editorHeight(), 500);
}

TEST_F(Vst3ViewTest, CreateViewAnswersOnlyTheEditorName) {
    ViewTestPlugin plug(viewTestConfig());
    ViewRef first = makeView(plug);
    ASSERT_NE(first.view, nullptr);
    EXPECT_EQ(first->parentWindow, nullptr);
    EXPECT_EQ(first->contentScale, 0.0f);
    EXPECT_EQ(plug.view(), first.view);
    // The near misses show that the whole name is compared: a capital letter, a trailing space and
    // a mere prefix are refused, as are null and the empty string. A refused call must also leave
    // the existing view registered.
    for (const char* name : {static_cast<const char*>(nullptr), "", "Editor", "editor ", "edit"}) {
        SCOPED_TRACE(name == nullptr ? "null" : name);
        EXPECT_EQ(plug.createView(name), nullptr);
        EXPECT_EQ(plug.view(), first.view);
    }
    ViewRef second = makeView(plug);
    // Both views are alive at this point, so the pointers must differ; the plug-in now refers to
    // the newer one.
    EXPECT_NE(second.view, first.view);
    EXPECT_EQ(plug.view(), second.view);
}

TEST_F(Vst3ViewTest, WithoutAnEditorNothingOpensOrResizes) {
    ViewTestPlugin plug(viewTestConfig(false));
    EXPECT_EQ(plug.createView("editor"), nullptr);
    EXPECT_EQ(plug.view(), nullptr);

    // A view the host got some other way answers as a view without editor.
    auto* view = new IPlugVST3View(plug);
    FakeWindow window{1.5f};
    EXPECT_EQ(view->attached(&window, vst3::kPlatformTypeNative), vst3::kResultFalse);
    EXPECT_TRUE(plug.opened.empty());
    ViewRect r;
    EXPECT_EQ(view->getSize(&r), vst3::kResultFalse);
    // removed() succeeds although nothing was attached, and closes stays 0 because no editor had
    // been opened.
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(plug.closes, 0);
    view->release();

    // Without an editor the request still reports success but is ignored, so the configured size
    // remains.
    EXPECT_TRUE(plug.resizeEditorWindow(800, 500));
    EXPECT_EQ(plug.editorWidth(), 1540);
    EXPECT_EQ(plug.editorHeight(), 968);
}

TEST_F(Vst3ViewTest, ViewAndPlugInMayGoInEitherOrder) {
    {
        // The host releases the view first: the plug-in forgets it, and a resize request
        // from the editor then only stores the size.
        ViewTestPlugin plug(viewTestConfig());
        vst3::IPlugView* view = plug.createView("editor");
        RecordingFrame frame;
        view->setFrame(&frame);
        // Raises the count to two, so the first release reports 1 left and keeps the view
        // registered, and the second reports 0 and destroys it.
        view->addRef();
        EXPECT_EQ(view->release(), 1u);
        EXPECT_EQ(plug.view(), view);
        EXPECT_EQ(view->release(), 0u);
        // The plug-in's pointer must be cleared by the view's destruction, or the resize request
        // below would reach a deleted object.
        EXPECT_EQ(plug.view(), nullptr);
        EXPECT_TRUE(plug.resizeEditorWindow(800, 500));
        EXPECT_TRUE(frame.sizes.empty());
    }
    {
        // The plug-in goes first: the views the host still holds answer without it.
        auto plug = std::make_unique<ViewTestPlugin>(viewTestConfig());
        // Two views, because the plug-in's view() names only the latest. The older one must learn
        // of the destruction too, which the calls on it below confirm.
        vst3::IPlugView* older = plug->createView("editor");
        vst3::IPlugView* last = plug->createView("editor");
        plug.reset();
        ViewRect r{0, 0, 700, 400};
        EXPECT_EQ(last->getSize(&r), vst3::kResultFalse);
        EXPECT_EQ(last->onSize(&r), vst3::kResultFalse);
        // With no plug-in there are no limits to apply, so the rectangle is accepted unchanged.
        EXPECT_EQ(last->checkSizeConstraint(&r), vst3::kResultTrue);
        EXPECT_EQ(r, (ViewRect{0, 0, 700, 400}));
        FakeWindow window;
        EXPECT_EQ(older->attached(&window, vst3::kPlatformTypeNative), vst3::kResultFalse);
        EXPECT_EQ(older->removed(), vst3::kResultOk);
        // The views outlived the plug-in, and the references held since createView are given back
        // here.
        older->release();
        last->release();
    }
}

// Uses the shipped module instead of viewTestConfig and sits outside the fixture, so no fake DPI
// lookup is installed. The scale therefore comes from the host factor, and the results show that
// the product has the same default and minimum size as the test configuration.
TEST(Vst3Module, TheModuleHasTheEditorViewWithTheProductsLimits) {
    iplug::test::Vst3TestHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    vst3::IPlugView* view = host.plug().createView("editor");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->contentScaleSupport(), nullptr);
    EXPECT_EQ(view->contentScaleSupport()->setContentScaleFactor(1.5f), vst3::kResultOk);
    ViewRect r;
    EXPECT_EQ(view->getSize(&r), vst3::kResultOk);
    EXPECT_EQ(r, (ViewRect{0, 0, 2310, 1452}));
    // 700 x 400 at 1.5 is 467 x 267 logical, clamped to 513 x 322.
    r = ViewRect{0, 0, 700, 400};
    EXPECT_EQ(view->checkSizeConstraint(&r), vst3::kResultTrue);
    EXPECT_EQ(r, (ViewRect{0, 0, 770, 483}));
    view->release();
}

TEST(NearestPixel, RoundsHalvesAwayFromZeroAndStaysInRange) {
    struct Case {
        float x;
        int32_t expected;
    } cases[] = {
        {2314.5f, 2315},
        {2313.5f, 2314},
        {-2.5f, -3},
        {0.49999997f, 0},
        {769.5f, 770},
        {1e20f, INT32_MAX},
        {-1e20f, INT32_MIN},
        {std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // 0.49999997 catches rounding done by adding 0.5 and truncating, since that float sum becomes
    // 1. Finite values beyond the int32_t range saturate, because converting them directly is
    // undefined in C++; infinity and NaN give 0 instead.
    for (const Case& c : cases) EXPECT_EQ(nearestPixel(c.x), c.expected) << c.x;
}

}  // namespace
}  // namespace velquorin
