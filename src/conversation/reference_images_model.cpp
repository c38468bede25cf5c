/*
 * Presents an ordered list of shared attachments to QML, with labels computed from the row
 * whenever they are asked for. Each edit of the list is bracketed by the matching begin and end
 * calls, which keep attached views in step. Removing and moving then announce the labels that
 * shifted, and countChanged follows the edits that alter the number of pictures.
 */
#include "reference_images_model.h"

#include "attachment_images.h"

ReferenceImagesModel::ReferenceImagesModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ReferenceImagesModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of the pictures, and those have no children.
    return parent.isValid() ? 0 : int(m_images.size());
}

QVariant ReferenceImagesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_images.size())
        return {};
    const AttachmentPtr &image = m_images.at(index.row());
    switch (role) {
    case SourceRole:
        return AttachmentImages::instance().sourceFor(image);
    case NameRole:
        return image->name;
    case LabelRole:
        return labelFor(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> ReferenceImagesModel::roleNames() const
{
    return {{SourceRole, "source"}, {NameRole, "name"}, {LabelRole, "label"}};
}

qint64 ReferenceImagesModel::totalBytes() const
{
    qint64 total = 0;
    for (const AttachmentPtr &image : m_images)
        total += image->bytes.size();
    return total;
}

QString ReferenceImagesModel::labelFor(int row)
{
    return QStringLiteral("图%1").arg(row + 1);
}

void ReferenceImagesModel::append(AttachmentPtr image)
{
    const int row = int(m_images.size());
    beginInsertRows({}, row, row);
    m_images.append(std::move(image));
    endInsertRows();
    emit countChanged();
}

void ReferenceImagesModel::clear()
{
    // Clearing an empty list resets nothing and emits nothing.
    if (m_images.isEmpty())
        return;
    beginResetModel();
    m_images.clear();
    endResetModel();
    emit countChanged();
}

bool ReferenceImagesModel::remove(int row)
{
    if (row < 0 || row >= m_images.size())
        return false;
    beginRemoveRows({}, row, row);
    m_images.removeAt(row);
    endRemoveRows();
    // Runs after endRemoveRows, so the rows announced are those of the shortened list.
    renumberFrom(row);
    emit countChanged();
    return true;
}

bool ReferenceImagesModel::move(int from, int to)
{
    const int size = int(m_images.size());
    if (from < 0 || from >= size || to < 0 || to >= size || from == to)
        return false;
    // The model's moves name the row before which the moved one lands.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    // QList::move takes the final place, unlike beginMoveRows: moving A from 0 to 2 in A, B, C
    // announces row 3 as the target and yields B, C, A.
    m_images.move(from, to);
    endMoveRows();
    // Rows before the lower of the two places keep their numbers, so the refresh starts there.
    renumberFrom(std::min(from, to));
    return true;
}

void ReferenceImagesModel::renumberFrom(int row)
{
    // After the last row is removed, row equals the size and there is nothing to announce.
    // Removing row 1 of four announces rows 1 to 2.
    if (row < m_images.size())
        emit dataChanged(index(row), index(int(m_images.size()) - 1), {LabelRole});
}
