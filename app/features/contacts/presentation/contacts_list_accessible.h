#pragma once
// What assistive technology reads of the contacts list: a list whose rows are list items named
// as contactRowLabel names them (a friend by name, then bio), the index letters and "Tools" as
// headings. A row says whether the keyboard is on it and whether it is picked, presses as a
// click opens it and shows its menu as the menu key does. The rows follow the model by their
// key, so a row a friends change moves stays the same object.
//
//   installContactsListAccessibility(view, &look);

class ContactsListView;
struct ContactsListLook;

void installContactsListAccessibility(ContactsListView* view, const ContactsListLook* look);
