/*
 * Checks how a parameter description in YAML becomes an item tree, with keys as item text and
 * values under Qt::UserRole, and a bag of MLT properties holding one nested set per typed
 * parameter. The first test writes a file and follows it through the tree, the name list and the
 * bag. The second asks the same questions of a record with no file and of one whose path does not
 * exist. The third builds items by hand to check the free helpers that find and copy them.
 */
#include "filters/catalogue/Property_yml.h"

#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <mlt++/MltProperties.h>

namespace {
// Lists direct children only, in row order, so comparing the result also pins the order of the
// keys.
QStringList childTexts(QStandardItem* item)
{
    QStringList texts;
    for (int row = 0; row < item->rowCount(); ++row)
        texts << item->child(row)->text();
    return texts;
}

QStringList names(Mlt::Properties& set)
{
    QStringList list;
    for (int i = 0; i < set.count(); ++i)
        list << QString::fromUtf8(set.get_name(i));
    return list;
}
} // namespace

TEST(Property_yml, TreeAndParameterBagFromFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("demo.yml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(identifier: demo
title: 演示
type: filter
parameters:
  - identifier: size
    title: Size
    type: float
    default: 0.5
  - identifier: plain
    title: Plain
    type: integer
  - identifier: untyped
    title: Untyped
    default: 3
  - identifier: mode
    type: integer
    values:
      - slow
      - fast=>7
)");
    // Closing flushes the buffered text; the record opens the path on its own and could otherwise
    // read an empty or partial file.
    file.close();

    Property_yml record(path);
    ASSERT_TRUE(record.is_valid());
    EXPECT_EQ(record.path(), path);
    QStandardItem* root = record.tree()->invisibleRootItem();
    EXPECT_EQ(childTexts(root), QStringList({"identifier", "title", "type", "parameters"}));
    EXPECT_EQ(record.get_identifier(), "demo");
    EXPECT_EQ(record.get_QString(root, "title"), QStringLiteral("演示"));

    // The untyped parameter is in the tree but not in the bag.
    QStandardItem* parameters = findChildItem(root, "parameters");
    ASSERT_NE(parameters, nullptr);
    ASSERT_EQ(parameters->rowCount(), 4);
    // Rows follow the file from zero, so row 2 is the parameter without a type.
    EXPECT_EQ(record.get_QString(parameters->child(2), "identifier"), "untyped");
    QStandardItem* values = findChildItem(parameters->child(3), "values");
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->rowCount(), 2);
    // The entry stays whole in the tree: "fast=>7" is not split at the arrow.
    EXPECT_EQ(values->child(1)->data(Qt::UserRole).toString(), "fast=>7");
    EXPECT_EQ(record.getAllParameters_name(), QStringList({"size", "plain", "mode"}));

    // The bag belongs to the record, so it is not deleted here. Each get_props() below returns a
    // new wrapper that the caller must delete, hence the unique_ptr.
    Mlt::Properties* bag = record.initParameters();
    ASSERT_EQ(bag, record.parameters());
    std::unique_ptr<Mlt::Properties> size(bag->get_props("size"));
    // Identifier and type are not copied into the set. The file gives title before default, but
    // the set has default first, and this comparison depends on that order.
    EXPECT_EQ(names(*size), QStringList({"default", "title"}));
    EXPECT_STREQ(size->get("default"), "0.5");
    EXPECT_STREQ(size->get("title"), "Size");
    std::unique_ptr<Mlt::Properties> plain(bag->get_props("plain"));
    // A parameter without a default has no such key at all, rather than an empty one.
    EXPECT_EQ(names(*plain), QStringList({"title"}));
    std::unique_ptr<Mlt::Properties> mode(bag->get_props("mode"));
    // A missing title is stored as an empty string; a null here would fail the comparison.
    EXPECT_STREQ(mode->get("title"), "");

    // Copies are handles on the same tree.
    Property_yml copy = record;
    EXPECT_EQ(copy.tree(), record.tree());
    EXPECT_EQ(copy.metadata(), record.metadata());
}

TEST(Property_yml, EmptyRecordAnswersEmpty)
{
    Property_yml empty;
    EXPECT_FALSE(empty.is_valid());
    EXPECT_EQ(empty.tree(), nullptr);
    EXPECT_TRUE(empty.get_identifier().isEmpty());
    EXPECT_TRUE(empty.getAllParameters_name().isEmpty());
    QStandardItem somewhere("x");
    EXPECT_TRUE(empty.get_QString(&somewhere, "x").isEmpty());
    // Even without metadata a set is returned instead of null, and a second call leaves it empty.
    ASSERT_NE(empty.initParameters(), nullptr);
    EXPECT_EQ(empty.initParameters()->count(), 0);

    // A file MLT cannot read gives an empty set: valid, but without identifier.
    Property_yml missing(QStringLiteral("/nonexistent/none.yml"));
    EXPECT_TRUE(missing.get_identifier().isEmpty());
    EXPECT_TRUE(missing.getAllParameters_name().isEmpty());
    EXPECT_TRUE(missing.get_QString(nullptr, "identifier").isEmpty());
}

TEST(Property_yml, ItemHelpers)
{
    // The parent is on the stack and its children come from new: appendRow() hands them over, and
    // the parent's destructor deletes them.
    QStandardItem parameter("0");
    auto* identifier = new QStandardItem("identifier");
    identifier->setData("geometry", Qt::UserRole);
    auto* type = new QStandardItem("type");
    type->setData("rect", Qt::UserRole);
    // Shares its text with the item before it, to show that a search returns the first match while
    // a copy keeps both.
    auto* duplicate = new QStandardItem("type");
    duplicate->setData("second", Qt::UserRole);
    auto* nested = new QStandardItem("nested");
    auto* nestedIdentifier = new QStandardItem("identifier");
    nestedIdentifier->setData("inner", Qt::UserRole);
    nested->appendRow(nestedIdentifier);
    parameter.appendRow({identifier});
    parameter.appendRow({type});
    parameter.appendRow({duplicate});
    parameter.appendRow({nested});

    EXPECT_EQ(findChildItem(&parameter, "type"), type);
    EXPECT_EQ(findChildItem(&parameter, "Type"), nullptr);
    EXPECT_EQ(findChildItem(nullptr, "type"), nullptr);

    // The copy is deep and owned by the caller. The prefix goes on identifier values at both
    // levels, so "geometry" becomes "transition.geometry" and the nested "inner" becomes
    // "transition.inner", while the type "rect" is unchanged.
    std::unique_ptr<QStandardItem> copy(copyItem(&parameter, "transition"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "0");
    EXPECT_EQ(findChildItem(copy.get(), "identifier")->data(Qt::UserRole).toString(), "transition.geometry");
    EXPECT_EQ(findChildItem(copy.get(), "type")->data(Qt::UserRole).toString(), "rect");
    EXPECT_EQ(copy->child(2)->data(Qt::UserRole).toString(), "second");
    QStandardItem* copiedNested = findChildItem(copy.get(), "nested");
    EXPECT_EQ(findChildItem(copiedNested, "identifier")->data(Qt::UserRole).toString(), "transition.inner");
    EXPECT_EQ(copyItem(nullptr, "x"), nullptr);
}
