"""The layer checks run as child processes over small trees, each with offences planted."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, '..', '..', 'tools', 'check_layers.py')
FIXTURES = os.path.join(HERE, 'fixtures', 'layers')
CMAKE = os.environ.get('HALVORN_CMAKE', 'cmake')
CMAKE_DIR = os.path.join(HERE, '..', '..', 'cmake')


def run_check(tree):
    done = subprocess.run(
        [sys.executable, CHECK, '--root', os.path.join(FIXTURES, tree),
         '--qt-include-dir', os.path.join(FIXTURES, 'qt')],
        capture_output=True, text=True)
    return done.returncode, sorted(done.stdout.splitlines())


class PlantedOffences(unittest.TestCase):
    CASES = {
        'platform_up': [
            'platform/json/json_reader.cpp:3: platform includes the application or the runner: '
            '#include "app/core/models/chat.h"',
            'platform/log/logger.h:2: platform includes the application or the runner: '
            '#include <runner/window/main_window.h>',
        ],
        'core_feature': [
            'app/core/db/cursor_store.cpp:1: core includes a feature: '
            '#include "../../features/chat/data/chat_repository.h"',
            'app/core/providers/chat_list.h:3: core includes a feature: '
            '#include "app/features/chat/data/chat_repository.h"',
        ],
        'widgets': [
            'app/core/network/api_client.cpp:2: widgets outside presentation: #include <QLabel>',
            'app/features/chat/data/message_store.cpp:1: widgets outside presentation: '
            '#include "QPushButton"',
            'app/features/chat/logic/list_state.h:3: widgets outside presentation: '
            '#include <QtWidgets/QWidget>',
            'platform/state/provider.h:2: widgets outside presentation: #include <QtWidgets>',
        ],
        'presentation': [
            "app/features/contacts/logic/friends.cpp:2: a feature includes another feature's "
            'presentation: #include "app/features/chat/presentation/bubble.h"',
        ],
        'os_switch': [
            'app/core/utils/paths.cpp:3: operating-system switch outside platform: Q_OS_WIN',
            'runner/tray/tray_icon.h:2: operating-system switch outside platform: Q_OS_MACOS',
        ],
    }

    def test_each_planted_offence_is_named_with_its_file_and_include(self):
        for tree, expected in self.CASES.items():
            with self.subTest(tree=tree):
                code, lines = run_check(tree)
                self.assertEqual(code, 1)
                self.assertEqual(lines, sorted(expected))

    def test_what_the_map_allows_passes(self):
        # Widgets in presentation, core widgets, shell and platform/widgets; a feature's own
        # presentation; another feature's logic; Q_OS_ in platform; Gui's QAction; fixtures.
        self.assertEqual(run_check('allowed'), (0, []))


def configure_links(plant):
    with tempfile.TemporaryDirectory() as build:
        done = subprocess.run(
            [CMAKE, '-S', os.path.join(HERE, 'fixtures', 'link_layers'), '-B', build, '-G', 'Ninja',
             '-DHALVORN_CMAKE_DIR=' + os.path.abspath(CMAKE_DIR), '-DPLANT=' + plant],
            capture_output=True, text=True)
    return done.returncode, ' '.join(done.stderr.split())


class PlantedLinks(unittest.TestCase):
    CASES = {
        'platform': 'platform (platform) links core_db: platform links the application or the runner',
        'core': 'core_db (app/core/db) links feature_chat_data: core links a feature',
        'widgets': 'feature_chat_data (app/features/chat/data) links Qt6::Widgets: widgets outside presentation',
    }

    def test_configuring_fails_on_each_planted_link(self):
        for plant, expected in self.CASES.items():
            with self.subTest(plant=plant):
                code, errors = configure_links(plant)
                self.assertNotEqual(code, 0)
                self.assertIn(expected, errors)

    def test_the_layers_own_links_configure(self):
        # Presentation linking widgets, data linking core, core linking platform.
        code, errors = configure_links('none')
        self.assertEqual(code, 0, errors)


if __name__ == '__main__':
    unittest.main()
