#pragma once
// One conversation row painted by the list's delegate into a white picture of the row's size.
#include "app/features/chat/presentation/chat_list_rows.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

inline QImage paintChatListRow(ChatListDelegate& delegate, const ChatListModel& model, int width = 360)
{
    QImage image(width, ChatListDelegate::kChatRowHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    delegate.paint(&painter, option, model.index(0));
    return image;
}
