/*
 * Builds small widget trees, shows them and checks what the screen helpers make of them: which
 * texts can be read, which buttons cut their label and whether a picture is blank. Each test calls
 * gui_test_app() before it creates a widget, since Qt needs an application object first. Child
 * widgets belong to the root on the stack, which deletes them when the test ends.
 */
#include "app/screens/widget_texts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/gui/gui_test_app.h"

using namespace lumvale;

TEST(VisibleTexts, ReadsShownLabelsButtonsAndEntriesButNeverHiddenOnesOrPasswords) {
    gui_test::gui_test_app();
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    layout->addWidget(new QLabel("Up to date"));
    layout->addWidget(new QPushButton("Sync now"));
    auto* hidden = new QLabel("never shown");
    layout->addWidget(hidden);
    auto* entry = new QLineEdit("user@lumvale.test");
    layout->addWidget(entry);
    auto* password = new QLineEdit("secret-pass");
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(password);
    root.show();
    hidden->hide();

    auto texts = visible_texts(&root);
    // Comparing whole vectors also pins the order, here the order in which the widgets were added.
    EXPECT_EQ(texts, (std::vector<std::string>{"Up to date", "Sync now", "user@lumvale.test"}));
    EXPECT_TRUE(shows_text(texts, "Sync"));
    EXPECT_FALSE(shows_text(texts, "never"));
    EXPECT_FALSE(shows_text(texts, "secret"));
}

TEST(ClippedButtons, NamesOnlyVisibleButtonsNarrowerThanTheirLabel) {
    gui_test::gui_test_app();
    QWidget root;
    auto* whole = new QPushButton("Open folder", &root);
    auto* cut = new QPushButton("Files on demand", &root);
    auto* hidden = new QPushButton("Pause", &root);
    whole->setGeometry(0, 0, whole->sizeHint().width(), 40);
    cut->setGeometry(0, 50, cut->sizeHint().width() / 2, 40);
    // Five pixels are far too few for "Pause", so its absence from the result must come from being
    // hidden.
    hidden->setGeometry(0, 100, 5, 40);
    root.resize(400, 200);
    root.show();
    hidden->hide();
    EXPECT_EQ(clipped_buttons(&root), std::vector<std::string>{"Files on demand"});
}

TEST(LooksBlank, OneColourOrNothingIsBlankADrawnScreenIsNot) {
    gui_test::gui_test_app();
    QImage flat(80, 40, QImage::Format_RGB32);
    flat.fill(QColor("#f4f6fb"));
    EXPECT_TRUE(looks_blank(QImage()));
    // A filled image has one colour, below the default minimum of 6.
    EXPECT_TRUE(looks_blank(flat));

    QWidget w;
    w.resize(200, 80);
    auto* layout = new QVBoxLayout(&w);
    layout->addWidget(new QLabel("Welcome to Lumenvale"));
    layout->addWidget(new QPushButton("Link this computer"));
    w.show();
    EXPECT_FALSE(looks_blank(w.grab().toImage()));
}
